// Files as DOS programs used them: opened by name, and replaced whole by a save that keeps
// what the file is and leaves no moment without it.
#pragma once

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

// Replaces the file's contents with bytes, keeping what the file is. Returns 0, or the
// failure code; on failure the old file is untouched and nothing is left behind.
//  1. The path is walked as for reading: its links are followed under the same rules, and
//     stay.
//  2. Only where writing the file in place would be allowed: an existing file that is not a
//     regular file, that the user may not write, or that the kernel's sticky-directory
//     protection would keep closed is refused, and so is an append-only directory.
//  3. New files that earlier saves left when they were killed, and that no process holds,
//     are removed from the directory.
//  4. Where the new file can be made the same as the old one (owner and group, mode, ACL and
//     every extended attribute the process can read, the inode flags a user sets, a single
//     link, a directory the user may write, a name that is no mount point), a new file in the
//     same directory gets the bytes and is flushed to disk. It has
//     no name until just before the rename, so a kill leaves at most a moment's window, and
//     it is held with an open file description lock from before it has a name until it is
//     renamed, so no other save's clean-up (3) takes it.
//  5. It is renamed over the old file, flushed again under its new name (on FAT the
//     directory entry is written with the file), and the directory is flushed after it. A
//     failed flush here is a failure, though the new file is already in place. A rename that
//     meets a mount point (EBUSY: one the kernel could not tell of) removes the new file and
//     goes on as (6).
//  6. Otherwise (4) the file is written in place without an empty moment: the new bytes over
//     the old (one sector for a file this small), and where the length changes in flushed
//     steps, each of which reads as the old text or the new one up to DOS's end-of-text mark
//     (Ctrl-Z), so that a power loss between the bytes and the length leaves one of the two
//     files (the new bytes must end in CR LF for that). The file is held alone meanwhile
//     (dos/file_lock.h), so dialward's loads and other saves in place meet it whole.
int replace_file(const std::string& path, std::string_view bytes);

}  // namespace dos
