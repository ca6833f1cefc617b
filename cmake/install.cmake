# What `cmake --install` puts in place, in the GNU directory layout: the
# programs, their manual pages, bash and zsh completions, the README and the
# examples. Honours --prefix and DESTDIR.
include(GNUInstallDirs)

set(zembo_programs zembo kestrane)

install(TARGETS ${zembo_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

foreach(program IN LISTS zembo_programs)
  # The pages carry the release version.
  configure_file(man/${program}.1 ${PROJECT_BINARY_DIR}/man/${program}.1 @ONLY)
endforeach()

set(zembo_zsh_files "")
foreach(program IN LISTS zembo_programs)
  install(FILES ${PROJECT_BINARY_DIR}/man/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES completions/${program}.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program})
  string(APPEND zembo_zsh_files " \"${PROJECT_SOURCE_DIR}/completions/_${program}\"")
endforeach()

# zsh looks in share/zsh/vendor-completions below /usr (Debian's packaged
# fpath) and in share/zsh/site-functions below any other prefix. The prefix is
# only known when installing (--prefix, or /usr when cpack builds the package),
# so the choice is made then unless a directory is given here.
set(ZEMBO_ZSH_COMPLETION_DIR "" CACHE STRING
  "Directory for the zsh completions (empty: chosen from the install prefix)")
if(ZEMBO_ZSH_COMPLETION_DIR)
  foreach(program IN LISTS zembo_programs)
    install(FILES completions/_${program} DESTINATION ${ZEMBO_ZSH_COMPLETION_DIR})
  endforeach()
else()
  set(zembo_zsh_install [[
    set(zembo_zsh_dir site-functions)
    if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
      set(zembo_zsh_dir vendor-completions)
    endif()
    file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_DATADIR@/zsh/${zembo_zsh_dir}"
      TYPE FILE FILES @zembo_zsh_files@)
  ]])
  string(CONFIGURE "${zembo_zsh_install}" zembo_zsh_install @ONLY)
  install(CODE "${zembo_zsh_install}")
endif()

install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY examples/deploy examples/inventory
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples USE_SOURCE_PERMISSIONS
  PATTERN .gitignore EXCLUDE
  PATTERN dist EXCLUDE)
