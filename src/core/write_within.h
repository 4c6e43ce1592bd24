// The bounded write: bytes to a descriptor that may stall (a held serial port, a pipe nobody
// reads), given up at a deadline, with a termination signal acted on while it waits.
#pragma once

#include <string_view>

#include "core/deadline.h"

// How long a line may wait for the descriptor it goes to. The modem port's lines and the
// runtime error line on a stalled standard output wait the same time, so a run's end is never
// held up longer than one line to the modem; the bound is named here, beside the wait it
// bounds, so neither caller reaches into the other for it.
constexpr long WRITE_BOUND_MS = 10000;

// How a bounded write ended; each caller says what that means for it.
struct WriteOutcome {
  enum Kind {
    WRITTEN,    // every byte was taken
    TIMED_OUT,  // the deadline came first
    FAILED,     // poll or write failed with err
    GONE,       // the descriptor takes nothing more: closed, hung up, never to be read
  };
  Kind kind = WRITTEN;
  int err = 0;
};

// Writes all of bytes to fd by the deadline. Each write is made only once
// poll says there is room, and is at most PIPE_BUF bytes, which a pipe with room takes at
// once: so a blocking descriptor shared with other processes never blocks, and a
// non-blocking one that takes less has the rest wait its turn. Interrupted and would-block
// writes are tried again. A termination signal that arrives in the wait ends the run
// (signals::end_run_if_terminated).
WriteOutcome write_within(int fd, std::string_view bytes, Deadline& deadline);
