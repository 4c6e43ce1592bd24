/*
 * Maps errno values to failure codes in one switch, with GENERAL_FAILURE for those not listed.
 * Errors on a path get one look at the file system first, since ENOENT alone does not tell a
 * missing file from a missing directory.
 */
#include "dos/dos_error.h"

#include <sys/stat.h>

#include <cerrno>

namespace dos {
namespace {

bool parent_exists(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return true;
  // For "/file" the slash is at 0 and cutting there would leave an empty name, so the root is
  // named outright.
  std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  struct stat st {};
  return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int code_for_io(int err) {
  switch (err) {
    case ENOENT:
      return FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
      return TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
      return ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return DISK_WRITE_ERROR;
    case EROFS:
      return WRITE_PROTECTED;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return DRIVE_NOT_READY;
    case EIO:
      return WRITE_FAULT;
    default:
      return GENERAL_FAILURE;
  }
}

int code_for_path(int err, const std::string& path) {
  if (err == ENOENT && !parent_exists(path)) return PATH_NOT_FOUND;
  return code_for_io(err);
}

}  // namespace dos
