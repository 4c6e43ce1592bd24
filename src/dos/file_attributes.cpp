#include "dos/file_attributes.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace dos {
namespace {

// A file's extended attributes (its ACL among them), names with values.
using Attributes = std::vector<std::pair<std::string, std::string>>;

// Reads them all through list(buffer, size) and get(name, buffer, size), as listxattr and
// getxattr; false where any cannot be read. A file system without them has none.
template <typename List, typename Get>
bool read_attributes(List list, Get get, Attributes& out) {
  std::string names;
  for (int tries = 0;; ++tries) {
    ssize_t size = list(nullptr, 0);
    if (size < 0) return errno == ENOTSUP;
    names.resize(static_cast<size_t>(size));
    ssize_t got = size ? list(names.data(), names.size()) : 0;
    if (got >= 0) {
      names.resize(static_cast<size_t>(got));
      break;
    }
    // Grown between the two calls.
    if (errno != ERANGE || tries == 3) return false;
  }
  for (size_t at = 0; at < names.size();) {
    const std::string name = names.c_str() + at;
    at += name.size() + 1;
    if (name.empty()) continue;
    std::string value;
    for (int tries = 0;; ++tries) {
      ssize_t size = get(name.c_str(), nullptr, 0);
      if (size < 0) return false;
      value.resize(static_cast<size_t>(size));
      ssize_t got = size ? get(name.c_str(), value.data(), value.size()) : 0;
      if (got >= 0) {
        value.resize(static_cast<size_t>(got));
        break;
      }
      if (errno != ERANGE || tries == 3) return false;
    }
    out.emplace_back(name, std::move(value));
  }
  return true;
}

const std::string* value_of(const Attributes& attributes, const std::string& name) {
  for (const auto& [n, value] : attributes) {
    if (n == name) return &value;
  }
  return nullptr;
}

// The flags carried from the old file to the new one.
constexpr int CARRIED_FLAGS = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL |
                              FS_NOATIME_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_NOCOW_FL |
                              FS_NOCOMP_FL;

// A file's inode flags, or 0 on a file system that has none. False where they cannot be read.
bool flags_of(int fd, int& flags) {
  flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) return true;
  return errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL;
}

// The old file's flags, read through its O_PATH descriptor, which takes no ioctl: opened
// again for reading, or where the user may only write it for writing (which changes nothing).
bool old_flags_of(int old_entry, int& flags) {
  const std::string old_path = "/proc/self/fd/" + std::to_string(old_entry);
  for (int access : {O_RDONLY, O_WRONLY}) {
    const int fd = open(old_path.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    const bool read = flags_of(fd, flags);
    close(fd);
    return read;
  }
  return false;
}

}  // namespace

bool carry_flags(int fd, int old_entry) {
  int old_flags = 0, flags = 0;
  if (!old_flags_of(old_entry, old_flags) || !flags_of(fd, flags)) return false;
  const int wanted = (flags & ~CARRIED_FLAGS) | (old_flags & CARRIED_FLAGS);
  if (wanted == flags) return true;
  if (ioctl(fd, FS_IOC_SETFLAGS, &wanted) != 0 || !flags_of(fd, flags)) return false;
  return (flags & CARRIED_FLAGS) == (old_flags & CARRIED_FLAGS);
}

bool make_like(int fd, int old_entry, const struct stat& old) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  // Before the mode, as a change of owner clears the set-id bits.
  if ((st.st_uid != old.st_uid || st.st_gid != old.st_gid) &&
      fchown(fd, old.st_uid, old.st_gid) != 0) {
    return false;
  }
  const std::string old_path = "/proc/self/fd/" + std::to_string(old_entry);
  Attributes wanted, had;
  if (!read_attributes([&](char* b, size_t n) { return listxattr(old_path.c_str(), b, n); },
                       [&](const char* name, void* b, size_t n) {
                         return getxattr(old_path.c_str(), name, b, n);
                       },
                       wanted) ||
      !read_attributes(
          [&](char* b, size_t n) { return flistxattr(fd, b, n); },
          [&](const char* name, void* b, size_t n) { return fgetxattr(fd, name, b, n); }, had)) {
    return false;
  }
  // What the new file got by itself (an ACL from the directory's default) and the old lacks.
  for (const auto& [name, value] : had) {
    if (!value_of(wanted, name) && fremovexattr(fd, name.c_str()) != 0) return false;
  }
  for (const auto& [name, value] : wanted) {
    const std::string* present = value_of(had, name);
    if (present && *present == value) continue;
    if (fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) return false;
  }
  if (fchmod(fd, old.st_mode & 07777) != 0 || fstat(fd, &st) != 0) return false;
  // A set-group-id bit the kernel dropped, say.
  return st.st_uid == old.st_uid && st.st_gid == old.st_gid &&
         (st.st_mode & 07777) == (old.st_mode & 07777);
}

}  // namespace dos
