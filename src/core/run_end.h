// Ending the run: a routine either finishes or throws RunEnded, which main catches so that
// every destructor (terminal, port lock) runs before the process exits.
#pragma once

// A termination signal ends the run with 128 plus the signal; main re-raises the signal itself
// (signals::termination()) once everything is handed back.
struct RunEnded {
  int status;
};

[[noreturn]] inline void end_run(int status) {
  throw RunEnded{status};
}

constexpr int BREAK_STATUS = 255;
