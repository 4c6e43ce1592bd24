// The calls every part of a save makes, retried where a signal interrupts them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string_view>

namespace dos {

// openat with O_CLOEXEC: an open is only interrupted by a signal, never failed by one.
int open_at(int dir, const char* name, int flags, mode_t mode = 0);

// Writes all of bytes at the file's offset, or at `offset` when it is not negative. Returns
// 0, or the failure code.
int write_all(int fd, std::string_view bytes, off_t offset = -1);

// Whether two looks saw the same file.
bool same_file(const struct stat& a, const struct stat& b);

}  // namespace dos
