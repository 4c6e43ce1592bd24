#include "shell/run.h"

#include <unistd.h>

#include <cstdlib>

#include "core/clock.h"
#include "terminal/display.h"
#include "terminal/journal.h"
#include "terminal/keyboard.h"

namespace {
Run* current_run = nullptr;
}

Run::Run() : signals_(std::make_unique<SignalHandlers>()) {
  console_ = std::make_unique<Console>(std::make_unique<FdKeyboard>(STDIN_FILENO),
                                       std::make_unique<MonotonicClock>());
  std::unique_ptr<Display> display = open_display(console_->screen());
  // With no terminal at all, the screens' words go to standard error: the journal at boot.
  if (!display) display = open_journal(console_->screen(), STDERR_FILENO);
  console_->attach_display(std::move(display));
  // Set last: if a step above throws, ~Run never runs, and the pointer would be left on a dead
  // object.
  current_run = this;
}

Run::Run(std::unique_ptr<Console> console, std::vector<std::string> lock_dirs)
    : console_(std::move(console)), modem_port_(std::move(lock_dirs)) {
  current_run = this;
}

Run::~Run() {
  // exists() turns false before the members are destroyed.
  current_run = nullptr;
}

Run& Run::current() {
  if (!current_run) {
    // A caller's fault, not the run's: said plainly, where a null dereference would be a
    // bare SIGSEGV.
    static constexpr char MISUSE[] =
        "dialward: Run::current() called with no Run (a console procedure or a command used "
        "outside a run)\n";
    (void)!write(STDERR_FILENO, MISUSE, sizeof MISUSE - 1);
    abort();
  }
  return *current_run;
}

bool Run::exists() {
  return current_run != nullptr;
}
