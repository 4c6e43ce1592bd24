// What a file is besides its bytes (owner and group, mode, the ACL and the other extended
// attributes), given to a new file that is to take an old one's place.
#pragma once

#include <sys/stat.h>

namespace dos {

// Makes the new file `fd` what the old one is: owner and group, extended attributes (the
// ACL among them), mode. The old file is read through `old_entry`, its O_PATH descriptor,
// which takes no read permission; `old` is its stat. False where any of it cannot be done;
// the new file is then not to replace the old one. Called after the bytes are written, as a
// write takes file capabilities away.
bool make_like(int fd, int old_entry, const struct stat& old);

}  // namespace dos
