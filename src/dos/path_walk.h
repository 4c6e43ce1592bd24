// A path walked one name at a time, every symbolic link on the way checked on the link itself
// before it is followed.
#pragma once

#include <sys/stat.h>

#include <string>

#include "core/fd.h"
#include "dos/link_protections.h"

namespace dos {

// As the kernel counts them before it gives up with ELOOP; also how often a name swapped
// between the look and the open is looked at again.
constexpr int MAX_LINKS = 40;

// Where a name leads once its symbolic links are followed: a name in a directory that is not
// a link, or that does not exist.
struct Resolved {
  Protections protections;
  Fd dir;  // O_PATH
  struct stat dir_st {};
  std::string name;  // in dir
  std::string path;  // the same as a path, for the failure codes
  bool exists = false;
  Fd entry;           // O_PATH, the name itself, when it exists
  struct stat st {};  // the same
};

// Walks the path one name at a time, each opened without following it, so that every link
// met on the way, in the directories as at the end, is checked on the link itself (held
// open, so it cannot be swapped between the check and the reading of its target) before it
// is followed: only the process's own links or root's, and only where the kernel would
// follow them. Returns 0, or the errno of the step that failed, with r.path naming where.
int resolve(const std::string& path, Resolved& r);

}  // namespace dos
