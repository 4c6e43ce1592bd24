// Signals: the handlers only note what arrived. Code that waits (for a key, in a pause, on the
// port) checks the notes and acts, so no work is done inside a handler.
#pragma once

#include <csignal>

class SignalHandlers {
 public:
  // Ctrl-C, termination, hang-up, quit, resize and the port's write alarm are caught; broken
  // pipes and file-size limits become plain errors. The old dispositions come back on exit.
  SignalHandlers();
  ~SignalHandlers();
  SignalHandlers(const SignalHandlers&) = delete;
  SignalHandlers& operator=(const SignalHandlers&) = delete;
};

namespace signals {

// True once per Ctrl-C (SIGINT) received.
bool take_break();
// True once per terminal resize.
bool take_resize();
// The first termination signal received (SIGTERM, SIGHUP, SIGQUIT), or 0.
int termination();
// Ends the run when a termination signal is pending: the status is 128 plus the signal, and
// main re-raises it after the terminal is handed back.
void end_run_if_terminated();

}  // namespace signals
