# SPDX-License-Identifier: MIT
# Installation, and the Debian package built from it with CPack (cpack -G DEB in the build
# directory). Only what a user runs is installed: the program, its manual page, the boot
# unit and the program's bash completion. The stand-in modem and the test programs are test aids and stay in the build tree.

set(DIALWARD_SYSTEMD_UNIT_DIR lib/systemd/system
    CACHE STRING "Where the systemd unit goes, relative to the install prefix")

# Directories rwxr-xr-x, whatever the umask of whoever installs.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS dialward RUNTIME DESTINATION bin)
install(FILES ${CMAKE_SOURCE_DIR}/dist/dialward.1 DESTINATION share/man/man1)

# Where bash-completion looks for a command's completion, relative to the prefix: the
# directory its pkg-config file names, under its own prefix; else the usual one (also looked
# in under /usr/local/share, in XDG_DATA_DIRS).
set(completions share/bash-completion/completions)
pkg_get_variable(bash_completion_dir bash-completion completionsdir)
pkg_get_variable(bash_completion_prefix bash-completion prefix)
if(bash_completion_dir AND bash_completion_prefix)
  string(LENGTH "${bash_completion_prefix}/" length)
  string(SUBSTRING "${bash_completion_dir}" 0 ${length} head)
  if(head STREQUAL "${bash_completion_prefix}/")
    string(SUBSTRING "${bash_completion_dir}" ${length} -1 completions)
  endif()
endif()
set(DIALWARD_BASH_COMPLETION_DIR ${completions}
    CACHE STRING "Where the bash completion goes, relative to the install prefix")
install(FILES ${CMAKE_SOURCE_DIR}/dist/dialward.bash-completion
        DESTINATION ${DIALWARD_BASH_COMPLETION_DIR} RENAME dialward)

# The unit names the program by its installed path, which is known only when installing
# (cmake --install --prefix, or /usr inside the package), so it is written then.
# The copy is kept apart per destination, so installs into two places at once (cpack and
# cmake --install) cannot mix their units.
install(CODE "
  file(READ \"${CMAKE_SOURCE_DIR}/dist/dialward-init.service\" unit)
  string(REPLACE \"ExecStart=/usr/bin/dialward \"
         \"ExecStart=\${CMAKE_INSTALL_PREFIX}/bin/dialward \" unit \"\${unit}\")
  string(MD5 destination \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(generated \"${CMAKE_BINARY_DIR}/dist/\${destination}/dialward-init.service\")
  file(WRITE \"\${generated}\" \"\${unit}\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${DIALWARD_SYSTEMD_UNIT_DIR}\"
       TYPE FILE PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
       FILES \"\${generated}\")
")

# The Debian package.
set(DIALWARD_DEB_MAINTAINER "dialward maintainers <maintainers@dialward.invalid>"
    CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dialward)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The Debian revision, from the newest entry of the package's changelog, which must be for
# this version of the program.
file(STRINGS ${CMAKE_SOURCE_DIR}/dist/debian/changelog deb_changelog_top LIMIT_COUNT 1)
if(NOT deb_changelog_top MATCHES "^dialward \\(${PROJECT_VERSION}-([^)]+)\\)")
  message(FATAL_ERROR "dist/debian/changelog: the newest entry is not dialward "
                      "(${PROJECT_VERSION}-REVISION): ${deb_changelog_top}")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_1})
set(CPACK_PACKAGE_VENDOR "dialward")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "initialise an AT-command modem at boot")
# Lines of the long description, as Debian wants them (under 80 columns each).
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "dialward sends up to three AT command strings (ATZ, for example) to the modem"
  "on a serial port when the machine boots, one line every half second, so the"
  "modem is reset and its buffers are clear before the communication software"
  "starts. It can also leave the line off hook until that software initialises"
  "the modem again. A full-screen text menu edits the strings and the port."
  "A Linux rebuild of the DOS utility Dial Warden 3.0.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${DIALWARD_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends comes from the shared libraries the program links, via dpkg-shlibdeps: libc6 and
# libtinfo6 (none with -DDIALWARD_STATIC=ON).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/dist/debian/postinst
    ${CMAKE_SOURCE_DIR}/dist/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Compresses the manual page, strips the notes the linker kept, adds /etc/dialward, the
# documents Debian wants in /usr/share/doc/dialward, the example udev rule for a USB adapter
# and lintian's overrides, in the package's tree only.
set(CPACK_DIALWARD_DEBIAN_DIR ${CMAKE_SOURCE_DIR}/dist/debian)
set(CPACK_DIALWARD_UDEV_EXAMPLE ${CMAKE_SOURCE_DIR}/dist/99-dialward-modem.rules)
set(CPACK_DIALWARD_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/dist/debian/prepare_tree.cmake)
include(CPack)

if(DIALWARD_TESTS AND DIALWARD_SYSTEM_TESTS)
  set(install_tests ${CMAKE_SOURCE_DIR}/tests/install)
  add_test(NAME install.prefix
           COMMAND bash ${install_tests}/install_test.sh ${CMAKE_BINARY_DIR})
  add_test(NAME install.debian_package
           COMMAND bash ${install_tests}/package_test.sh ${CMAKE_BINARY_DIR})
  add_test(NAME install.manual_page
           COMMAND bash ${install_tests}/manpage_test.sh ${CMAKE_SOURCE_DIR}/dist/dialward.1)
  # 77: a tool the test needs (dpkg-dev, man-db, groff, lintian, shellcheck) is missing;
  # tools/deps.sh system adds it.
  add_test(NAME install.shellcheck COMMAND bash ${CMAKE_SOURCE_DIR}/tools/shellcheck.sh)
  add_test(NAME install.unit_security
           COMMAND bash ${install_tests}/unit_security_test.sh
                   ${CMAKE_SOURCE_DIR}/dist/dialward-init.service)
  # In a copy of the systemd boot's Debian root, cached with the boot tests'.
  add_test(NAME install.unit_state
           COMMAND bash ${install_tests}/unit_state_test.sh ${CMAKE_BINARY_DIR}
                   ${CMAKE_BINARY_DIR}/tests/boot/cache)
  set_tests_properties(install.prefix install.debian_package install.manual_page
                       install.shellcheck install.unit_state install.unit_security
                       PROPERTIES SKIP_RETURN_CODE 77 LABELS install TIMEOUT 120)
  # They write the build tree's install manifest (as boot.systemd_prepare does, which also
  # builds the Debian root install.unit_state uses).
  set_tests_properties(install.prefix install.debian_package install.unit_state
                       PROPERTIES RESOURCE_LOCK dialward_install_manifest)
  set_tests_properties(install.unit_state PROPERTIES TIMEOUT 900)
endif()
