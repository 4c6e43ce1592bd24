/*
 * Checks that unsent bytes wait in order, that a replaced frame is cut only where a piece ends,
 * and that a stuck or hung-up terminal ends the sending. The first two use a fake write function
 * that shares room and taken with the tests; the others use real pipes, so that polling and write
 * errors are real.
 */
#include "terminal/outbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <string>

namespace {

// A terminal that takes `room` more bytes, then no more until room is made again.
size_t room = 0;
std::string taken;

ssize_t held_write(int, const void* bytes, size_t count) {
  // EAGAIN makes send keep the bytes and return false; a result of 0 would count as a hang-up.
  if (room == 0) {
    errno = EAGAIN;
    return -1;
  }
  size_t n = std::min(count, room);
  taken.append(static_cast<const char*>(bytes), n);
  room -= n;
  return static_cast<ssize_t>(n);
}

Frame frame_of(std::initializer_list<const char*> pieces) {
  Frame f;
  for (const char* p : pieces) f += p;
  return f;
}

class HeldTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    room = 0;
    taken.clear();
  }
  Outbox outbox_{-1, held_write};
};

TEST_F(HeldTerminal, WhatIsNotTakenWaitsAndGoesLater) {
  outbox_.add(frame_of({"\x1b[1;1H", "AB"}));
  room = 3;
  EXPECT_FALSE(outbox_.send());
  EXPECT_EQ(5u, outbox_.waiting());
  room = 100;
  EXPECT_TRUE(outbox_.send());
  EXPECT_EQ(0u, outbox_.waiting());
  EXPECT_EQ("\x1b[1;1HAB", taken);
}

TEST_F(HeldTerminal, AReplacedFrameIsCutOnlyBetweenWholePieces) {
  struct Case {
    const char* name;
    size_t room;  // bytes the terminal took before the frame was replaced
    std::string shown;
  };
  const Case cases[] = {
      {"nothing taken: all of it dropped", 0, "NEW"},
      {"in the middle of a control: it is finished", 3, "\x1b[2;5HNEW"},
      {"at the end of a piece: nothing more of it", 6, "\x1b[2;5HNEW"},
      {"within the glyph after it", 7, "\x1b[2;5H\xe2\x96\x88NEW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the bytes the last case collected are cleared here.
    SetUp();
    Outbox outbox(-1, held_write);
    // The pieces end at 6, 9 and 12. With 3 bytes taken the queue is cut at 6, with 6 also at 6,
    // and with 7 at 9, which finishes the glyph but drops the last control.
    outbox.add(frame_of({"\x1b[2;5H", "\xe2\x96\x88", "\x1b[m"}));
    room = c.room;
    outbox.send();
    outbox.drop_after_current_piece();
    outbox.add(frame_of({"NEW"}));
    room = 100;
    EXPECT_TRUE(outbox.send());
    EXPECT_EQ(c.shown, taken);
  }
}

TEST(Outbox, ATerminalThatTakesNothingEndsTheWait) {
  int fds[2];
  ASSERT_EQ(0, pipe2(fds, O_NONBLOCK | O_CLOEXEC));
  std::string filler(65536, '.');
  // Writes until the pipe is full, so that not even one byte more fits and the wait runs out.
  while (write(fds[1], filler.data(), filler.size()) > 0) {
  }
  Outbox outbox(fds[1]);
  outbox.add(frame_of({"X"}));
  EXPECT_FALSE(outbox.send_all(50));
  EXPECT_EQ(1u, outbox.waiting());
  close(fds[0]);
  close(fds[1]);
}

TEST(Outbox, AHungUpTerminalTakesNothingMore) {
  int fds[2];
  ASSERT_EQ(0, pipe2(fds, O_NONBLOCK | O_CLOEXEC));
  close(fds[0]);
  // Writing to a pipe with no reader raises SIGPIPE, which would end the test process; ignored, it
  // leaves write to fail with EPIPE.
  auto old = signal(SIGPIPE, SIG_IGN);  // as the program has it
  Outbox outbox(fds[1]);
  outbox.add(frame_of({"X"}));
  // True means nothing is left to send, not that X was written.
  EXPECT_TRUE(outbox.send());
  EXPECT_TRUE(outbox.gone());
  signal(SIGPIPE, old);
  close(fds[1]);
}

}  // namespace
