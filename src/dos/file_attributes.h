// What a file is besides its bytes (owner and group, mode, the ACL and the other extended
// attributes, its inode flags), given to a new file that is to take an old one's place.
#pragma once

#include <sys/stat.h>

namespace dos {

// Makes the new file `fd` what the old one is: owner and group, extended attributes (the
// ACL among them), mode. The old file is read through `old_entry`, its O_PATH descriptor,
// which takes no read permission; `old` is its stat. False where any of it cannot be done;
// the new file is then not to replace the old one. Called after the bytes are written, as a
// write takes file capabilities away.
bool make_like(int fd, int old_entry, const struct stat& old);

// Gives the new file `fd` the old one's inode flags (chattr) that a user sets and a file's
// contents may carry: synchronous writes, no dump, no access times, secure deletion,
// undeletion, compression or none, data journaling, no copy on write, no tail merging. Those
// the new file got by itself (from its directory) and the old one lacks are taken off. The
// others are the file system's own (extents, inline data, ...), or would keep the file from
// being written at all (immutable, append-only). False where the new file cannot be given
// them; the new file is then not to replace the old one. Called before the bytes are written,
// so that they are written as the flags say (no copy on write, compressed).
bool carry_flags(int fd, int old_entry);

}  // namespace dos
