// The keyboard's read loop as the screens meet it: what the keys of one read drew goes out
// even when the read ends in bytes that make no key, and a termination signal or Ctrl-C is
// acted on within one read however much input keeps coming, on a terminal and on a pipe.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "dialward_options.h"
#include "dialward_text.h"
#include "e2e.h"
#include "processes.h"
#include "pty_process.h"
#include "screens.h"
#include "settings_file.h"
#include "temp_dir.h"

using namespace std::chrono_literals;

namespace {

using Stdin = PtyProcess::Options::Stdin;

constexpr int BREAK_STATUS = 255;
const std::string FIRST_EDITOR = "Please Enter First Init string to send - Start with AT";

// At the menu, choice 1 and Enter, then in the same write bytes that make no key of their own:
// the editor is drawn at once, not when the next key comes.
TEST(KeyboardLoop, AFrameGoesOutWhenTheReadEndsInBytesThatMakeNoKey) {
  struct Case {
    const char* name;
    std::string tail;  // after "1\r", in the same write
    Stdin stdin_mode = Stdin::Pty;
  };
  const std::vector<Case> cases = {
      {"Right arrow", "\x1b[C"},
      {"F1", "\x1bOP"},
      {"bracketed paste end", "\x1b[201~"},
      {"a character outside CP437 (euro sign)", "\xe2\x82\xac"},
      {"Ctrl-A", "\x01"},
      {"Enter as CR LF", "\n"},
      {"Enter as CR NUL", std::string(1, '\0')},
      {"Enter as CR LF, keys from a pipe", "\n", Stdin::Pipe},
      {"Enter as CR NUL, keys from a pipe", std::string(1, '\0'), Stdin::Pipe},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write_file("dialward.dat", default_settings_for("NUL"));
    PtyProcess p(dialward(dir, {"setup"}, c.stdin_mode));
    ASSERT_TRUE(p.wait_for_text(TITLE_PROMPT)) << screen_dump(p);
    p.wait_for_output_quiet();
    p.send(c.stdin_mode == Stdin::Pipe ? "\n" : "\r");
    ASSERT_TRUE(p.wait_for_text(RESPONSE_ROW)) << screen_dump(p);
    p.wait_for_output_quiet();
    p.send("1\r" + c.tail);
    EXPECT_TRUE(p.wait_for_text(FIRST_EDITOR)) << screen_dump(p);
    // The bytes made no key: the next keys are the editor's first.
    p.send("AT");
    EXPECT_TRUE(p.wait_for_row(2, "AT")) << screen_dump(p);
  }
}

// Keys that never stop coming, then a signal: the run ends by it (SIGTERM: death by the signal;
// SIGINT, which is Ctrl-C: status 255) and hands the terminal back. The bound on the exit is only
// against a hang: before, the run went on reading for as long as the input came.
TEST(KeyboardLoop, ASignalEndsTheRunUnderInputThatNeverStops) {
  struct Case {
    const char* name;
    // The keys: from a program that never stops writing (stdin redirected by the shell), or
    // written to the terminal by the test without a pause.
    std::string endless_stdin;  // empty: the terminal, fed by the test
    std::string flood;          // what the test writes, again and again, to the terminal
    std::string waiting_text;   // on the screen once the flood is being read
    int sig;
  };
  const std::vector<Case> cases = {
      {"a pipe of NULs, SIGTERM", "< <(cat /dev/zero)", "", TITLE_PROMPT, SIGTERM},
      {"a pipe of NULs, SIGINT", "< <(cat /dev/zero)", "", TITLE_PROMPT, SIGINT},
      {"a pipe of menu choices, SIGTERM", "< <(yes 9)", "", RESPONSE_ROW, SIGTERM},
      {"a pipe of menu choices, SIGINT", "< <(yes 9)", "", RESPONSE_ROW, SIGINT},
      {"/dev/zero, SIGTERM", "< /dev/zero", "", TITLE_PROMPT, SIGTERM},
      {"the terminal, NULs, SIGTERM", "", std::string(4096, '\0'), TITLE_PROMPT, SIGTERM},
      {"the terminal, characters, SIGINT", "", std::string(2048, 'x'), TITLE_PROMPT, SIGINT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string settings = default_settings_for("NUL");
    dir.write_file("dialward.dat", settings);
    PtyProcess::Options options = dialward(dir, {"setup"});
    if (!c.endless_stdin.empty()) {
      options.argv = {"/bin/bash", "-c", "exec " + c.endless_stdin + "; exec \"$0\" \"$@\"",
                      DIALWARD_BIN, "setup"};
    }
    Started run = start_with_baseline(options);
    PtyProcess& p = *run.process;
    std::atomic<bool> done{false};
    std::thread writer;
    if (!c.flood.empty()) {
      writer = std::thread([&] {
        try {
          while (!done) p.send(c.flood);
        } catch (const std::exception&) {
          // the program has stopped taking input: nothing more to write
        }
      });
    }
    const bool waiting = p.wait_for_text(c.waiting_text);
    // The input is being read, and keeps coming.
    std::this_thread::sleep_for(100ms);
    kill(p.pid(), c.sig);
    const PtyProcess::Exit exit = p.wait_exit(30s);
    done = true;
    if (writer.joinable()) writer.join();
    ASSERT_TRUE(waiting) << screen_dump(p);
    EXPECT_TRUE(exit.exited) << "still running 30 s after the signal";
    if (c.sig == SIGINT) {
      EXPECT_EQ(exit.status, BREAK_STATUS) << screen_dump(p);
    } else {
      EXPECT_EQ(exit.signal, c.sig) << "status " << exit.status;
    }
    EXPECT_TRUE(handed_back(p, run.modes_before));
    EXPECT_EQ(dir.read_file("dialward.dat"), settings);
  }
}

}  // namespace
