# The Debian package `zembo`, holding both programs: `cpack -G DEB` in a
# configured and built tree writes zembo_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zembo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "zembo developers")
set(CPACK_PACKAGE_CONTACT "zembo developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "run scripts and commands on remote hosts over plain OpenSSH")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [[
zembo copies a local directory into a fresh temporary directory on a host
by streaming a tar archive through ssh, runs a script or command there,
optionally under sudo, forwards values as LC_* environment variables and
removes the directory again. Nothing needs to be installed on the hosts
beyond a POSIX shell, tar and the usual base utilities.
.
kestrane runs zembo on many hosts at once: it resolves Ansible host
patterns, turns inventory variables into zembo options and dispatches the
runs through GNU parallel.]])
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "zembo developers")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

# The programs start ssh and tar; kestrane needs Ansible and GNU parallel,
# and sudo serves --sudo on the local host. The shared libraries the
# programs link against are added by dpkg-shlibdeps, so that the package
# installs on a machine that has none of the build's libraries.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "openssh-client, tar")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ansible-core, parallel, sudo")

include(CPack)
