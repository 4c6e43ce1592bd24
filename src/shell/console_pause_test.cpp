// A pause woken within its time by a signal that does not end the run (a resize) draws, then
// sleeps on to the deadline it was given: it is asked for once, with its own length.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "harness/test_console.h"
#include "shell/console.h"

namespace {

// Hands out deadlines numbered by the length asked for; its first `wakes` sleeps end early, as
// when a resize comes in.
class WokenClock final : public Clock {
 public:
  WokenClock(std::vector<int>& asked, std::vector<long>& slept_to, int wakes)
      : asked_(asked), slept_to_(slept_to), wakes_(wakes) {}
  timespec deadline_after_ms(int ms) override {
    asked_.push_back(ms);
    return {ms, 0};
  }
  bool sleep_until(const timespec& deadline) override {
    slept_to_.push_back(deadline.tv_sec);
    return wakes_-- <= 0;
  }
  bool wait_writable(int, const timespec&) override { return false; }

 private:
  std::vector<int>& asked_;
  std::vector<long>& slept_to_;
  int wakes_;
};

TEST(PauseWoken, SleepsOnToTheSameDeadline) {
  for (const int wakes : {0, 1, 3}) {
    SCOPED_TRACE(wakes);
    std::vector<int> asked;
    std::vector<long> slept_to;
    ::Run run(std::make_unique<Console>(std::make_unique<PipeKeyboard>(""),
                                        std::make_unique<WokenClock>(asked, slept_to, wakes)),
              {});
    pause_ms(2000);
    EXPECT_EQ(asked, std::vector<int>{2000});
    EXPECT_EQ(slept_to, std::vector<long>(static_cast<size_t>(wakes) + 1, 2000));
  }
}

}  // namespace
