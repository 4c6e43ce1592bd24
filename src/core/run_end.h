// Ending the run: a routine either finishes or throws RunEnded, which main catches so that
// every destructor (terminal, port lock) runs before the process exits.
#pragma once

struct RunEnded {
  int status;
  // Non-zero when a signal ended the run; main re-raises it once everything is handed back.
  int signal = 0;
};

[[noreturn]] inline void end_run(int status) {
  throw RunEnded{status};
}

constexpr int BREAK_STATUS = 255;
