// With no terminal at all (at boot under systemd, or run from a script), the rows the screens
// write go to standard error as plain text, which is the journal under the boot unit: the log
// tells why a boot run failed. Nothing else changes, and a standard error that is closed or
// full never holds up the run.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "bytes.h"
#include "dialward_options.h"
#include "dialward_text.h"
#include "modem.h"
#include "pty_process.h"
#include "screens.h"
#include "settings_file.h"
#include "steps.h"
#include "temp_dir.h"

using namespace std::chrono_literals;

namespace {

// As at boot: no controlling terminal, standard input /dev/null, standard output a pipe.
PtyProcess::Options without_terminal(PtyProcess::Options options) {
  options.controlling_tty = false;
  if (options.stdin_mode == PtyProcess::Options::Stdin::Pty) {
    options.stdin_mode = PtyProcess::Options::Stdin::DevNull;
  }
  options.stdout_mode = PtyProcess::Options::Stdout::Pipe;
  return options;
}

// The title's rows with text, each a line of the journal.
std::string title_lines() {
  std::string lines;
  for (const std::string& row : TITLE_WORDS) lines += row + "\n";
  for (const std::string& row : CREDITS) lines += row + "\n";
  return lines;
}

TEST(Journal, InitsRowsGoToStandardError) {
  struct Case {
    const char* name;
    bool configured;
    int status;
    std::string rows;
  };
  const std::vector<Case> cases = {
      {"a good run", true, 0, title_lines() + INIT_PROGRESS + "\n" + INIT_DONE + "\n"},
      {"no configuration file", false, 2, CONFIG_ERROR + "\n" + NOT_INITIALISED + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Modem modem(STANDIN_MODEM_BIN);
    TempDir dir;
    if (c.configured) dir.write_file("dialward.dat", default_settings_for(modem.path()));
    PtyProcess p(without_terminal(dialward(dir, {"init"})));
    const PtyProcess::Exit exit = p.wait_exit(30s);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, c.status);
    EXPECT_EQ(escaped(p.stderr_data()), escaped(c.rows));
    EXPECT_EQ(p.stdout_data(), "");
    modem.stop();
    EXPECT_EQ(escaped(modem.received()), escaped(c.configured ? DEFAULT_SEQUENCE : ""));
  }
}

// Stored bytes are shown as their glyphs, in the locale's encoding or as '?': never a control
// byte or an escape sequence in the log.
TEST(Journal, StoredBytesAreGlyphsNeverControls) {
  const std::vector<std::string> fields = {"\x1b]0;HACKED\x07",
                                           "A\x7f"
                                           "B",
                                           "\xe9t\xe9",
                                           "14400",
                                           "Unlocked",
                                           "NUL"};
  struct Case {
    const char* lang;
    std::string first, second, third;
  };
  const std::vector<Case> cases = {
      // BEL rings the bell on a screen, so it leaves no glyph.
      {"LANG=C.UTF-8", "\xe2\x86\x90]0;HACKED",
       "A\xe2\x8c\x82"
       "B",
       "\xce\x98t\xce\x98"},
      {"LANG=C", "?]0;HACKED", "A?B", "?t?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    TempDir dir;
    dir.write_file("dialward.dat", settings_file(fields));
    PtyProcess::Options options =
        without_terminal(dialward(dir, {"setup"}, PtyProcess::Options::Stdin::Pipe));
    options.extra_env = {c.lang};
    PtyProcess p(options);
    const PtyProcess::Exit exit = run_script(p, "\n8\ny\n", 10s);
    EXPECT_EQ(exit.status, 1);
    const std::string log = p.stderr_data();
    for (unsigned char b : log) {
      EXPECT_TRUE(b == '\n' || (b >= 0x20 && b != 0x7f))
          << "a control byte in the log: " << escaped(log);
    }
    EXPECT_NE(log.find("**First String  : " + c.first + "\n"), std::string::npos) << escaped(log);
    EXPECT_NE(log.find("**Second String : " + c.second + "\n"), std::string::npos);
    EXPECT_NE(log.find("**Third String  : " + c.third + "\n"), std::string::npos);
    EXPECT_NE(log.find(rtrim(EXIT_QUESTION) + "\n"), std::string::npos);
  }
}

TEST(Journal, AClosedOrFullStandardErrorChangesNothing) {
  struct Case {
    const char* name;
    std::string shell_prefix;
  };
  const std::vector<Case> cases = {
      {"closed", "exec 2>&-"},
      // A pipe nobody reads (a FIFO held open for reading and writing), filled to its 64 KiB.
      {"full", "mkfifo log; exec 2<>log; head -c 65536 /dev/zero >&2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Modem modem(STANDIN_MODEM_BIN);
    TempDir dir;
    dir.write_file("dialward.dat", default_settings_for(modem.path()));
    PtyProcess p(without_terminal(dialward_after(dir, c.shell_prefix, {"init"})));
    const PtyProcess::Exit exit = p.wait_exit(30s);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 0);
    modem.stop();
    EXPECT_EQ(escaped(modem.received()), escaped(DEFAULT_SEQUENCE));
  }
}

}  // namespace
