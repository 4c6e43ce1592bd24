// With no terminal (at boot under systemd), a run that fails on the port writes its screens'
// rows to standard error and the runtime error line to standard output. Whatever the screens
// wrote before the failure is out before the error line, so a journal that gets both (the
// boot unit sends both to one stream) reads in the order things happened: the progress row,
// then the error.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "dialward_options.h"
#include "dialward_text.h"
#include "faults.h"
#include "pty_process.h"
#include "settings_file.h"
#include "temp_dir.h"

using namespace std::chrono_literals;

namespace {

const std::string PORT_REFUSED = "Runtime error 005 at run_init.\n";

// As at boot: no controlling terminal, standard input /dev/null, standard output a pipe.
PtyProcess::Options without_terminal(PtyProcess::Options options) {
  options.controlling_tty = false;
  options.stdin_mode = PtyProcess::Options::Stdin::DevNull;
  options.stdout_mode = PtyProcess::Options::Stdout::Pipe;
  return options;
}

// The rows a run writes up to its failure on the port, each a line: the title's rows with
// text, then the progress row.
std::string rows_before_the_failure() {
  std::string lines;
  for (const std::string& row : TITLE_WORDS) lines += row + "\n";
  for (const std::string& row : CREDITS) lines += row + "\n";
  return lines + INIT_PROGRESS + "\n";
}

// Settings whose port is a regular file, which is refused with status 5 once the progress
// row is written.
void settings_with_a_file_as_port(const TempDir& dir) {
  dir.write_file("port", "");
  dir.write_file("dialward.dat", default_settings_for(dir.file_path("port")));
}

// Standard output and standard error as two pipes, as a service's are when they go to two
// places: the order of the writes, seen by strace, is the order the lines went out.
TEST(JournalOrder, TheRowsAreWrittenBeforeTheErrorLineOnTwoPipes) {
  if (!file_faults::strace_works()) GTEST_SKIP() << "strace cannot trace here";
  TempDir dir;
  settings_with_a_file_as_port(dir);
  const std::string trace = dir.file_path("trace");
  PtyProcess p(file_faults::under_strace(
      without_terminal(dialward(dir, {"init"})),
      {"-e", "trace=write,sendto", "-e", "signal=none", "-s", "256", "-o", trace}));
  const PtyProcess::Exit exit = p.wait_exit(30s);
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 5);
  EXPECT_EQ(p.stdout_data(), PORT_REFUSED);
  EXPECT_EQ(escaped(p.stderr_data()), escaped(rows_before_the_failure()));

  const std::string calls = dir.read_file("trace");
  const size_t row = calls.find("write(2, \"" + INIT_PROGRESS);
  const size_t error = calls.find("write(1, \"Runtime error 005");
  ASSERT_NE(row, std::string::npos) << calls;
  ASSERT_NE(error, std::string::npos) << calls;
  EXPECT_LT(row, error) << "the error line went out before the progress row:\n" << calls;
}

// Both to one stream, as the boot unit's go to one journal stream: a pipe, a file, a Unix
// socket. What it holds reads in order.
TEST(JournalOrder, OneStreamReadsTheRowsThenTheErrorLine) {
  const std::string python = file_faults::program("python3");
  struct Case {
    const char* name;
    std::string shell_prefix;  // sends standard output and standard error to one place
    std::string file;          // where they went, read afterwards; empty: the output pipe
    bool socket = false;       // to a Unix socket this test listens on
  };
  const std::vector<Case> cases = {
      {"one pipe", "exec 2>&1", ""},
      {"one file", "exec >log 2>&1", "log"},
      {"one Unix socket", "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    settings_with_a_file_as_port(dir);
    PtyProcess::Options options;
    int listener = -1;
    std::string received;
    std::thread reader;
    if (c.socket) {
      if (python.empty()) {
        std::printf("skipped the Unix socket: python3, which connects it, is not installed\n");
        continue;
      }
      const std::string path = dir.file_path("journal");
      listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
      ASSERT_GE(listener, 0);
      ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      ASSERT_EQ(listen(listener, 1), 0);
      reader = std::thread([listener, &received] {
        const int peer = accept(listener, nullptr, nullptr);
        if (peer < 0) return;
        char buf[4096];
        for (ssize_t n; (n = read(peer, buf, sizeof buf)) > 0;) received.append(buf, n);
        close(peer);
      });
      // python3 connects, makes the socket both outputs and becomes dialward (the same pid).
      options = without_terminal(dialward(dir, {}));
      options.argv = {python,
                      "-c",
                      "import os, socket, sys\n"
                      "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
                      "s.connect(sys.argv[1])\n"
                      "os.dup2(s.fileno(), 1)\n"
                      "os.dup2(s.fileno(), 2)\n"
                      "os.execv(sys.argv[2], sys.argv[2:])\n",
                      path,
                      DIALWARD_BIN,
                      "init"};
    } else {
      options = without_terminal(dialward_after(dir, c.shell_prefix, {"init"}));
    }
    PtyProcess p(options);
    const PtyProcess::Exit exit = p.wait_exit(30s);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 5);
    std::string stream = p.stdout_data();
    if (!c.file.empty()) stream = dir.read_file(c.file);
    if (c.socket) {
      reader.join();
      close(listener);
      stream = received;
    }
    EXPECT_EQ(escaped(stream), escaped(rows_before_the_failure() + PORT_REFUSED));
  }
}

}  // namespace
