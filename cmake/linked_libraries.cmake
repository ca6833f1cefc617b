# How the programs get re2, yaml-cpp and the C++ runtime. zembo starts once
# for every host of a fleet run, and kestrane's helpers once for every host
# of some: each shared library costs every start its mapping and relocations
# (a start of zembo took twice the CPU time of one linked with them).
# ZEMBO_STATIC_DEPS links the archives of re2 and yaml-cpp and the C++
# runtime into the programs, and leaves only the C library shared (its name
# look-ups need its own shared modules). Off, or without the archives, the
# shared libraries are used as before; the sanitizer and fuzz builds always
# use them.
#
#   target_link_libraries(lib PRIVATE zembo::re2 zembo::yaml)
#   zembo_program(zembo)     # the C++ runtime too, where the archives are used
option(ZEMBO_STATIC_DEPS "Link re2, yaml-cpp and the C++ runtime into the programs" ON)

set(ZEMBO_LINKS_ARCHIVES OFF)
if(ZEMBO_STATIC_DEPS AND NOT ZEMBO_SANITIZE AND NOT ZEMBO_TSAN AND NOT ZEMBO_FUZZ)
  find_library(ZEMBO_RE2_ARCHIVE NAMES libre2.a HINTS ${RE2_LIBRARY_DIRS})
  find_library(ZEMBO_YAML_ARCHIVE NAMES libyaml-cpp.a)
  if(ZEMBO_RE2_ARCHIVE AND ZEMBO_YAML_ARCHIVE)
    set(ZEMBO_LINKS_ARCHIVES ON)
  else()
    message(STATUS "ZEMBO_STATIC_DEPS: no libre2.a or libyaml-cpp.a, linking the shared libraries")
  endif()
endif()

add_library(zembo_re2 INTERFACE)
add_library(zembo::re2 ALIAS zembo_re2)
add_library(zembo_yaml INTERFACE)
add_library(zembo::yaml ALIAS zembo_yaml)
if(ZEMBO_LINKS_ARCHIVES)
  target_include_directories(zembo_re2 INTERFACE ${RE2_INCLUDE_DIRS})
  target_compile_options(zembo_re2 INTERFACE ${RE2_CFLAGS_OTHER})
  target_link_libraries(zembo_re2 INTERFACE ${ZEMBO_RE2_ARCHIVE} Threads::Threads)
  target_include_directories(zembo_yaml INTERFACE
                             $<TARGET_PROPERTY:yaml-cpp,INTERFACE_INCLUDE_DIRECTORIES>)
  target_link_libraries(zembo_yaml INTERFACE ${ZEMBO_YAML_ARCHIVE})
else()
  target_link_libraries(zembo_re2 INTERFACE PkgConfig::RE2)
  target_link_libraries(zembo_yaml INTERFACE yaml-cpp)
endif()

function(zembo_program target)
  if(ZEMBO_LINKS_ARCHIVES)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
