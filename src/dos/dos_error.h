// Failure codes: Linux errors as the DOS codes that batch files and scripts expect.
#pragma once

#include <string>

namespace dos {

constexpr int FILE_NOT_FOUND = 2;
constexpr int PATH_NOT_FOUND = 3;
constexpr int TOO_MANY_OPEN_FILES = 4;
constexpr int ACCESS_DENIED = 5;
constexpr int DISK_WRITE_ERROR = 101;
constexpr int WRITE_PROTECTED = 150;
constexpr int DRIVE_NOT_READY = 152;
constexpr int WRITE_FAULT = 160;
constexpr int GENERAL_FAILURE = 162;

// The code for an error from an operation on the named path. A missing name is 2, or 3 when
// a directory on the way to it is missing.
int code_for_path(int err, const std::string& path);
// The code for an error on an open channel (read, write, flush, close).
int code_for_io(int err);

}  // namespace dos
