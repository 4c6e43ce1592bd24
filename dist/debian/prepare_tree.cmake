# SPDX-License-Identifier: MIT
# Run by CPack on the package's tree before it is packed: Debian wants manual pages
# compressed (gzip -9n, so the bytes do not depend on the time of the build), and the
# settings directory the boot unit runs in belongs to the package. The licence goes where
# Debian keeps every package's, /usr/share/doc/PACKAGE/copyright.
set(tree ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
set(page ${tree}${CPACK_PACKAGING_INSTALL_PREFIX}/share/man/man1/dialward.1)
execute_process(COMMAND gzip -9nf ${page} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip ${page} failed: ${status}")
endif()
# Writable by root alone: root's boot run reads it, and setup run there as root follows no
# link another user could lay in it.
file(MAKE_DIRECTORY ${tree}/etc/dialward)
file(CHMOD ${tree}/etc/dialward DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
     GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(doc ${tree}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/dialward)
file(MAKE_DIRECTORY ${doc})
file(COPY_FILE ${CPACK_DIALWARD_DEBIAN_DIR}/copyright ${doc}/copyright)
