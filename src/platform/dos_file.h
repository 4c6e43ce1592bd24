// Files as DOS programs used them: opened by name, and (mended) replaced atomically.
#pragma once

#include <string>
#include <string_view>

namespace dos {

// Opens an existing regular file for reading. Returns 0 and sets fd, or the failure code;
// anything but a regular file (a directory, a FIFO, a device) is refused with code 5 before it
// is read, and a FIFO cannot block the open. `no_file` is set when there is no file by that name:
// nothing at all ("no such file"), or a directory, which DOS never opens as a file.
int open_for_reading(const std::string& path, int& fd, bool& no_file);
int open_for_reading(const std::string& path, int& fd);

// Replaces the file's contents with bytes, atomically: a new file in the same directory gets
// the bytes, is flushed to disk and renamed over the old one, keeping its permissions. A
// symbolic link is followed and stays. An existing name that is not a regular file is refused
// with code 5. On failure the old file is untouched, the new one is
// removed, and the failure code is returned; 0 on success.
int replace_file(const std::string& path, std::string_view bytes);

}  // namespace dos
