# SPDX-License-Identifier: MIT
# Run by CPack on the package's tree before it is packed. Debian wants manual pages and
# changelogs compressed (gzip -9n, so the bytes do not depend on the time of the build), no
# .comment or .note section in a stripped program (as dh_strip removes them), and every
# package's licence and changelog in /usr/share/doc/PACKAGE; the settings directory the boot
# unit runs in belongs to the package.
set(tree ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
set(usr ${tree}${CPACK_PACKAGING_INSTALL_PREFIX})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed: ${status}")
  endif()
endfunction()

run(gzip -9nf ${usr}/share/man/man1/dialward.1)
run(${CPACK_DIALWARD_STRIP} --remove-section=.comment --remove-section=.note ${usr}/bin/dialward)

# Writable by root alone: root's boot run reads it, and setup run there as root follows no
# link another user could lay in it.
file(MAKE_DIRECTORY ${tree}/etc/dialward)
file(CHMOD ${tree}/etc/dialward DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
     GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Files rw-r--r-- and directories rwxr-xr-x, whatever the umask and the source tree's modes.
set(file_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(dir_mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
    WORLD_EXECUTE)
set(doc ${usr}/share/doc/dialward)
set(overrides ${usr}/share/lintian/overrides)
file(MAKE_DIRECTORY ${doc} ${doc}/examples ${overrides})
file(COPY_FILE ${CPACK_DIALWARD_DEBIAN_DIR}/copyright ${doc}/copyright)
file(COPY_FILE ${CPACK_DIALWARD_DEBIAN_DIR}/README.Debian ${doc}/README.Debian)
# An example, not a rule in effect: the user copies it to /etc/udev/rules.d for a USB adapter.
file(COPY_FILE ${CPACK_DIALWARD_UDEV_EXAMPLE} ${doc}/examples/99-dialward-modem.rules)
execute_process(COMMAND gzip -9nc ${CPACK_DIALWARD_DEBIAN_DIR}/changelog
                OUTPUT_FILE ${doc}/changelog.Debian.gz RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip ${CPACK_DIALWARD_DEBIAN_DIR}/changelog failed: ${status}")
endif()
file(COPY_FILE ${CPACK_DIALWARD_DEBIAN_DIR}/lintian-overrides ${overrides}/dialward)
file(CHMOD ${doc}/copyright ${doc}/README.Debian ${doc}/changelog.Debian.gz
     ${doc}/examples/99-dialward-modem.rules ${overrides}/dialward
     PERMISSIONS ${file_mode})
file(GLOB_RECURSE entries LIST_DIRECTORIES true ${tree}/*)
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY ${entry} AND NOT IS_SYMLINK ${entry})
    file(CHMOD ${entry} DIRECTORY_PERMISSIONS ${dir_mode})
  endif()
endforeach()
