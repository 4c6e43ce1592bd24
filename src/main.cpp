// dialward: initialises an AT-command modem at boot, and edits its settings in a text menu.
//
// main owns the run (shell/run.h) and dispatches on the command word (dispatch/); the
// commands (init/, setup/, info/) work on the settings (settings/) through the console and
// the failure rule (shell/), which stand on the Linux services: the modem port (port/), DOS
// files, names and codes (dos/), the screen, display and keyboard (terminal/), and signals,
// the clock and the run's end (core/).
#include <fcntl.h>
#include <sys/prctl.h>

#include <cerrno>
#include <clocale>
#include <csignal>

#include "core/run_end.h"
#include "core/signals.h"
#include "dispatch/dispatch.h"
#include "shell/run.h"

namespace {

// A standard descriptor that was closed is held by a descriptor that reads and writes nothing
// (O_PATH), so that no file or port opened later becomes standard input, output or error and
// gets the screens' words or the runtime error line.
void hold_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) open("/dev/null", O_PATH | O_CLOEXEC);
  }
}

}  // namespace

int main(int argc, char** argv) {
  hold_closed_standard_descriptors();
  // Pauses are the product here: wake as close to each deadline as the kernel allows.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  // The terminal's character set: CP437 glyphs go out as UTF-8 only in a UTF-8 locale.
  setlocale(LC_CTYPE, "");

  int status = 0;
  {
    Run run;
    try {
      status = dispatch(command_word(command_tail(argc, argv)));
    } catch (const RunEnded& ended) {
      status = ended.status;
    }
  }
  // Everything is handed back here. A termination signal ends the process as it would have.
  if (int sig = signals::termination()) {
    signal(sig, SIG_DFL);
    raise(sig);
  }
  return status;
}
