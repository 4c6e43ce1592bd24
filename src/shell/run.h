// The run's one owner: everything a run takes from the system is held by one Run, made in
// main's scope, and handed back by its destructor on every way out (the normal end, a
// RunEnded, a termination signal, an exception of any other kind) before main re-raises a
// signal or writes the error line. A fault signal hands back only the terminal's modes,
// colours and cursor, from its handler (core/signals.h). The hand-back is the
// members' own: they are declared in the order they are taken, so they go in the reverse
// order, and ~Run resets none of them itself:
//   1. the modem port: its lock file removed, then the device (and its flock) closed
//   2. the console: its stop actions taken back, the last frame; then the display (the
//      terminal's colours and a visible cursor), then the keyboard (the terminal's own modes)
//   3. the signal actions and mask
// When a caught signal is acted on: core/signals.h.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/signals.h"
#include "port/modem_port.h"
#include "shell/console.h"

class Run {
 public:
  // The run of the program: signals caught first, so that nothing taken afterwards can be
  // left behind by one; then the keyboard (standard input), the clock and the display.
  Run();
  // A run on a console made elsewhere (a test's), with the signals left as they are and
  // port lock files looked for in lock_dirs.
  Run(std::unique_ptr<Console> console, std::vector<std::string> lock_dirs);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // The one process-wide pointer: the run, from the end of its constructor to the start of
  // its destructor; at most one Run lives at a time. The console's procedures and the
  // commands reach the console and the port through it. Called while none lives, it says so
  // on standard error and aborts.
  static Run& current();
  static bool exists();

  Console& console() { return *console_; }
  // Opened by run_init and held until the run ends, as the port stays open on DOS.
  ModemPort& modem_port() { return modem_port_; }

 private:
  // In the order taken; destroyed in the reverse, which is the hand-back above.
  std::unique_ptr<SignalHandlers> signals_;
  std::unique_ptr<Console> console_;
  ModemPort modem_port_;
};
