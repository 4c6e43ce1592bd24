// Files as DOS programs used them: opened by name, and (mended) replaced atomically.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace dos {

// The file in the current directory, found without regard to case (the configuration file
// as DOS would find it); when none exists, the name a new one is created under.
std::string find_file_any_case(const std::string& name);

// Opens an existing regular file for reading. Returns 0 and sets fd, or the failure code;
// `no_file` is set when there is no file by that name: nothing at all ("no such file"), or a
// directory, which DOS never opens as a file. A symbolic link, wherever it is met on the way
// (a directory of the path, or the name at its end), is followed only where the kernel would
// let the process follow it and only when it belongs to the process's user or to root;
// anything but a regular file (a directory, a FIFO, a device) is refused with code 5 before
// it is read, and a FIFO cannot block the open.
int open_for_reading(const std::string& path, int& fd, bool& no_file);
int open_for_reading(const std::string& path, int& fd);

// Replaces the file's contents with bytes, keeping what the file is. Where the new file can
// be made the same as the old one (owner and group, mode, ACL and every extended attribute
// the process can read, a single link, a directory the user may write), atomically: a new
// file in the same directory gets the bytes, is flushed to disk and renamed over the old
// one, then flushed again under its new name (on FAT the directory entry is written with the
// file) and the directory after it. Otherwise the file is written in place without an empty
// moment: the new bytes over the old (one sector for a file this small), and where the length
// changes, in flushed steps each of which reads as the old text or the new one up to DOS's
// end-of-text mark (Ctrl-Z), so that a power loss between the bytes and the length leaves one
// of the two files (the new bytes must end in CR LF for that). Symbolic links are followed and
// stay, under the same rules as for reading.
// Only where writing the file in place would be allowed: an existing file that is not a
// regular file, that the user may not write, or that the kernel's sticky-directory
// protection would keep closed is refused, and so is an append-only directory. On failure
// the old file is untouched, nothing is left behind, and the failure code is returned; 0 on
// success (a failed flush after the rename is a failure, though the new file is already in
// place). The new file has no name until just before the rename, so a kill leaves at most a
// moment's window; it is held with an open file description lock from before it has a name
// until it is renamed, and the next save in that directory removes what no process holds.
int replace_file(const std::string& path, std::string_view bytes);

// The kernel's protections of links and files in sticky directories (fs.protected_symlinks
// and fs.protected_regular), as the sysctls read now.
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

// The name of a save's new file before it replaces the old one: ".dialward.<pid>.XXXXXX", the
// pid telling a reader who wrote it (only the lock tells whether it is still being written).
std::string temporary_name(pid_t writer, std::string_view suffix);
// The writer's pid for a name of that form, or 0 for any other name.
pid_t temporary_writer(std::string_view name);

}  // namespace dos
