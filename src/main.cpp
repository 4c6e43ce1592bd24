// dialward: initialises an AT-command modem at boot, and edits its settings in a text menu.
//
// main owns the run (shell/run.h) and dispatches on the command word (dispatch/); the
// commands (init/, setup/, info/) work on the settings (settings/) through the console and
// the failure rule (shell/), which stand on the Linux services: the modem port (port/), DOS
// files, names and codes (dos/), the screen, display and keyboard (terminal/), and signals,
// the clock and the run's end (core/).
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <new>
#include <string_view>

#include "core/run_end.h"
#include "core/signals.h"
#include "core/write_within.h"
#include "dispatch/dispatch.h"
#include "shell/run.h"
#include "terminal/cp437.h"

namespace {

// A standard descriptor that was closed is held by a descriptor that reads and writes nothing
// (O_PATH), so that no file or port opened later becomes standard input, output or error and
// gets the screens' words or the runtime error line. It is the root directory, which is there
// in a chroot and without /dev as well.
void hold_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
}

// An error nothing in the run expected ends it as the failure rule ends one, once everything
// is handed back: the runtime error line with the code DOS programs gave it (203, the heap
// full; 217, an error not handled), and the code as the status. The line is a constant, so
// writing it needs no memory.
constexpr int HEAP_OVERFLOW = 203;
constexpr int UNHANDLED_ERROR = 217;
int unexpected_end(int code) {
  constexpr std::string_view HEAP_LINE = "Runtime error 203 at main.\n";
  constexpr std::string_view UNHANDLED_LINE = "Runtime error 217 at main.\n";
  Deadline deadline(WRITE_BOUND_MS);
  try {
    write_within(STDOUT_FILENO, code == HEAP_OVERFLOW ? HEAP_LINE : UNHANDLED_LINE, deadline);
  } catch (const RunEnded&) {
    // A termination signal came first: main re-raises it, and that is how the run ends.
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  hold_closed_standard_descriptors();
  // Pauses are the product here: wake as close to each deadline as the kernel allows.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  // The terminal's character set: CP437 glyphs go out as UTF-8 only in a UTF-8 locale. Its
  // name mostly says which, and the locale itself is loaded only where it does not.
  cp437::take_locale_from_environment();

  int status = 0;
  // Every way out of the try block destroys the run first: everything is handed back.
  try {
    Run run;
    status = dispatch(command_word(command_tail(argc, argv)));
  } catch (const RunEnded& ended) {
    status = ended.status;
  } catch (const std::bad_alloc&) {
    status = unexpected_end(HEAP_OVERFLOW);
  } catch (...) {
    status = unexpected_end(UNHANDLED_ERROR);
  }
  // A termination signal ends the process as it would have.
  if (int sig = signals::termination()) {
    signal(sig, SIG_DFL);
    raise(sig);
  }
  return status;
}
