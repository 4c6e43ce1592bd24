// The lock dialward's own loads and saves take on the configuration file: an open file
// description lock on the whole file, shared by the loads and taken alone by a save in
// place, so that neither a load nor another save ever meets the file between two of the
// save's writes. A save by rename needs none: the rename is one step for every reader, and
// a file held by a load or a save in place is not the one the name leads to once it is done.
#pragma once

namespace dos {

// How long a load or a save waits for the file another one holds: a save in place takes a
// few flushes, so a file held longer than this is held by something else (another program's
// lock, a process stopped in its save), and the run is not kept waiting for it for ever.
constexpr long FILE_LOCK_BOUND_MS = 10000;

enum class FileLock { SHARED, ALONE };

// Locks the whole of the open file fd (open for reading for SHARED, for writing for ALONE)
// until its description is closed, waiting for the holders to let it go within
// FILE_LOCK_BOUND_MS; a termination signal that arrives meanwhile ends the run. Returns 0, or
// ACCESS_DENIED when it is still held at the bound, as a port another program holds. A file
// system without such locks goes without (0).
int lock_file(int fd, FileLock kind);

}  // namespace dos
