// A save's new file: written beside the old one, unnamed where the file system allows, held
// with an open file description lock until it is renamed, and cleaned up by the next save
// where a kill left it.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/fd.h"
#include "dos/path_walk.h"

namespace dos {

// The name of a save's new file before it replaces the old one: ".dialward.<pid>.XXXXXX", the
// pid telling a reader who wrote it (only the lock tells whether it is still being written).
std::string temporary_name(pid_t writer, std::string_view suffix);
// The writer's pid for a name of that form, or 0 for any other name.
pid_t temporary_writer(std::string_view name);

// A save's new file, open and held (locked) until it has replaced the old one.
struct Temporary {
  Fd fd;
  std::string name;  // in the directory of the file it replaces
};

// What write_temporary says when the new file cannot be made what the old one is.
constexpr int NOT_THE_SAME = -1;

// The new file for r, filled and flushed, under a fresh temporary name in r's directory:
// permissions (a new file's from the umask, an old one's copied with the rest of what it is),
// bytes, flush. It is written unnamed where the file system can (O_TMPFILE) and named only
// now, so a kill leaves nothing behind except in the moment between the naming and the
// rename. Returns 0, the failure code, or NOT_THE_SAME, with nothing left, where it cannot
// be made what the old file is.
int write_temporary(const Resolved& r, std::string_view bytes, Temporary& t);

// Removes the new files of this user's saves that were killed before their rename: those
// that no process holds. Whose pid a name carries says nothing: it may be of another PID
// namespace, or of a process started since a reboot. `dir` is open for reading.
void remove_stale_temporaries(int dir);

}  // namespace dos
