// dialward: initialises an AT-command modem at boot, and edits its settings in a text menu.
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <memory>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/port_lock.h"
#include "platform/run_end.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "shell/console.h"
#include "shell/dispatch.h"

int main(int argc, char** argv) {
  // Pauses are the product here: wake as close to each deadline as the kernel allows.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

  int status = 0;
  int signal_number = 0;
  {
    SignalHandlers handlers;
    try {
      Console console(std::make_unique<FdKeyboard>(STDIN_FILENO),
                      std::make_unique<MonotonicClock>());
      console.attach_display(open_display(console.screen()));
      status = dispatch(command_word(command_tail(argc, argv)));
      signal_number = signals::termination();
    } catch (const RunEnded& ended) {
      status = ended.status;
      signal_number = ended.signal;
    }
    // The console is gone here: the terminal has its modes, colours and cursor back.
  }
  release_port_locks();
  if (signal_number) {
    // End as the signal would have ended the process, now that everything is handed back.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
  }
  return status;
}
