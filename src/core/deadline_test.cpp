#include "core/deadline.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "core/signal_handlers.h"

using namespace std::chrono_literals;

namespace {

// A stop that lands outside a wait, where the caught signals are blocked, is continued with
// the SIGCONT left pending: the deadline still moves on by the time stopped at its next look,
// not only after the next wait has let the continue in.
TEST(Deadline, AContinueLeftPendingOutsideAWaitStillMovesItOn) {
  SignalHandlers handlers;  // the caught signals blocked outside the waits, as in a run
  Deadline deadline(100);
  raise(SIGCONT);                      // continued: the handler is still to run
  std::this_thread::sleep_for(300ms);  // the time it was stopped, as far as the clock goes
  EXPECT_GT(deadline.left_ms(), 0) << "the time stopped counted against the deadline";
}

}  // namespace
