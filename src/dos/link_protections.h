// The kernel's protections of links and files in sticky directories, as a path walk that
// follows links itself must apply them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace dos {

// fs.protected_symlinks and fs.protected_regular, as the sysctls read now.
struct Protections {
  int symlinks = 1;
  int regular = 1;
};
Protections kernel_protections();

// Whether a process with file system user `follower` may follow a symbolic link owned by
// `link_owner` in the directory `dir`: the link is the process's own or root's, and the
// kernel would follow it.
bool may_follow_link(const Protections& protections, uid_t follower, uid_t link_owner,
                     const struct stat& dir);

// Whether the kernel would let `writer` open the existing regular file owned by `file_owner`
// in `dir` to write it in place (an open that may create).
bool may_write_in_place(const Protections& protections, uid_t writer, uid_t file_owner,
                        const struct stat& dir);

}  // namespace dos
