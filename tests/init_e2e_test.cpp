// "dialward init" end to end: the title and progress screens as a terminal shows them, the
// bytes and pace of the init sequence on the stand-in modem, the failures that stop it, and the
// terminal handed back on every way out.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dialward_options.h"
#include "modem.h"
#include "pty_process.h"
#include "settings_file.h"
#include "temp_dir.h"

using namespace std::chrono_literals;

namespace {

const std::string PROGRESS = "Initilizating Modem.. Please wait.....";
const std::string DONE = "Modem Initilized";
const std::string DEFAULT_SEQUENCE = "\r\nATZ\r\n\r\n\r\n\r\n";
// The whole run takes about 6.5 s; this only keeps a hung run from hanging the test.
constexpr auto RUN_TIMEOUT = 30s;
// Lines follow each other after a 500 ms pause; a little slack for when the modem reads them.
constexpr double MIN_LINE_GAP_S = 0.49;
// Palette index of PC colour 12 (light red) on a 16-colour terminal: ANSI bright red.
constexpr int LIGHT_RED_INDEX = 9;

PtyProcess::Options init_in(const TempDir& dir) {
  return dialward(dir, {"init"});
}

// Control bytes spelled out, so a failed comparison of raw bytes can be read.
std::string escaped(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

// The modes a fresh pseudo-terminal of the harness has, before any program touched it.
std::string fresh_terminal_modes() {
  PtyProcess::Options options;
  options.argv = {"/bin/true"};
  PtyProcess p(options);
  p.wait_exit();
  return p.stty_settings();
}

// The last bytes of the run reset the colours (sgr0) and show the cursor (cnorm), as
// terminfo spells them for xterm-256color.
bool ends_with_hand_back(const std::string& raw) {
  for (std::string_view cnorm : {"\x1b[?12l\x1b[?25h", "\x1b[?25h"}) {
    const std::string tail = "\x1b[m" + std::string(cnorm);
    if (raw.size() >= tail.size() &&
        raw.compare(raw.size() - tail.size(), tail.size(), tail) == 0) {
      return true;
    }
  }
  return false;
}

std::string last_bytes(const std::string& raw, size_t n = 40) {
  return escaped(raw.size() > n ? raw.substr(raw.size() - n) : raw);
}

// The names in a directory, sorted: a run that ends at the error screen creates nothing.
std::vector<std::string> entries(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void expect_paced(const std::vector<double>& line_ends) {
  for (size_t i = 1; i < line_ends.size(); ++i) {
    EXPECT_GE(line_ends[i] - line_ends[i - 1], MIN_LINE_GAP_S) << "before line " << i + 1;
  }
}

// Every printed cell of row r is in `fg` on the default background, blinking or not.
void expect_row_colours(const PtyProcess& p, int r, int fg, bool blink) {
  const std::string text = p.row(r);
  for (int c = 0; c < static_cast<int>(text.size()); ++c) {
    if (text[c] == ' ') continue;
    SCOPED_TRACE("row " + std::to_string(r) + " column " + std::to_string(c));
    const PtyProcess::Cell cell = p.cell(r, c);
    EXPECT_EQ(cell.fg, fg);
    EXPECT_EQ(cell.bg, -1);
    EXPECT_EQ(cell.blink, blink);
    EXPECT_FALSE(cell.bold);
  }
}

TEST(InitScreens, TitleThenProgressInTheTerminalsOwnColours) {
  Modem modem(STANDIN_MODEM_BIN);
  TempDir dir;
  dir.write_file("dialward.dat", default_settings_for(modem.path()));
  PtyProcess p(init_in(dir));

  ASSERT_TRUE(p.wait_for_text("W A R D E N"));
  ASSERT_TRUE(p.wait_for_output_quiet());
  {
    SCOPED_TRACE("title screen");
    for (int r = 0; r < 6; ++r) EXPECT_EQ(p.row(r), "") << "row " << r;
    EXPECT_EQ(p.row(6), "               D I A L");
    EXPECT_EQ(p.row(7), "");
    EXPECT_EQ(p.row(8), "        I N I T I L A Z A T I O N");
    EXPECT_EQ(p.row(9), "");
    EXPECT_EQ(p.row(10), "              W A R D E N");
    for (int r = 11; r < 15; ++r) EXPECT_EQ(p.row(r), "") << "row " << r;
    // The credit lines' wording is free; their indentation is not.
    const struct {
      int row;
      size_t indent;
    } credits[] = {{15, 12}, {16, 16}, {17, 16}};
    for (const auto& credit : credits) {
      const std::string text = p.row(credit.row);
      EXPECT_EQ(text.find_first_not_of(' '), credit.indent) << "row " << credit.row << ": " << text;
    }
    for (int r = 18; r < 25; ++r) EXPECT_EQ(p.row(r), "") << "row " << r;
    // The 40-column mode occupies the left half of the 80-column terminal.
    for (int r = 0; r < 25; ++r) {
      EXPECT_EQ(p.row_raw(r).substr(40), std::string(40, ' ')) << "row " << r;
    }
    for (int r = 6; r < 18; ++r) expect_row_colours(p, r, LIGHT_RED_INDEX, false);
    EXPECT_FALSE(p.cursor_visible());
  }

  ASSERT_TRUE(p.wait_for_row(4, PROGRESS));
  ASSERT_TRUE(p.wait_for_output_quiet());
  {
    SCOPED_TRACE("progress screen while sending");
    for (int r = 0; r < 25; ++r) {
      if (r != 4) {
        EXPECT_EQ(p.row(r), "") << "row " << r;
      }
    }
    expect_row_colours(p, 4, -1, false);
    EXPECT_TRUE(p.cursor_visible());
    EXPECT_EQ(p.cursor(), std::make_pair(5, 0));
  }

  const PtyProcess::Exit exit = p.wait_exit(RUN_TIMEOUT);
  ASSERT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 0) << p.stderr_data();
  {
    SCOPED_TRACE("last screen");
    for (int r = 0; r < 25; ++r) {
      if (r == 4) {
        EXPECT_EQ(p.row(r), PROGRESS);
      } else if (r == 7) {
        EXPECT_EQ(p.row(r), DONE);
      } else {
        EXPECT_EQ(p.row(r), "") << "row " << r;
      }
    }
    expect_row_colours(p, 7, -1, false);
    EXPECT_EQ(p.cursor(), std::make_pair(9, 0));
    EXPECT_TRUE(p.cursor_visible());
    EXPECT_FALSE(p.alt_screen_used());
    EXPECT_TRUE(ends_with_hand_back(p.raw_output())) << last_bytes(p.raw_output());
  }
  modem.stop();
  EXPECT_EQ(escaped(modem.received()), escaped(DEFAULT_SEQUENCE));
}

TEST(InitSequence, SendsEachLineExactlyWithItsPause) {
  // How the com_port line names the port: the stand-in modem, or (empty) standard output.
  enum class Port { MODEM, STANDARD_OUTPUT };
  struct Case {
    const char* name;
    Port port;
    std::function<std::string(const std::string& modem_path)> config;
    std::string expected;
  };
  const Case cases[] = {
      {"defaults, the modem answering", Port::MODEM, default_settings_for, DEFAULT_SEQUENCE},
      {"three strings, as typed", Port::MODEM,
       [](const std::string& path) {
         return settings_file({"AT&F", "ATM0L0", "ATH1", "28800", "Locked", path});
       },
       "\r\nAT&F\r\nATM0L0\r\nATH1\r\n\r\n"},
      // The other five fields come out empty, so the port is standard output.
      {"a file of one line", Port::STANDARD_OUTPUT,
       [](const std::string&) { return std::string("ATM0\r\n"); }, "\r\nATM0\r\n\r\n\r\n\r\n"},
  };
  // The runs are independent, and each takes 6.5 s: they go side by side.
  struct Run {
    explicit Run(const Case& run_case) : c(run_case) {}
    const Case& c;
    Modem modem{STANDIN_MODEM_BIN};
    TempDir dir;
    std::unique_ptr<PtyProcess> process;
  };
  std::vector<std::unique_ptr<Run>> runs;
  for (const Case& c : cases) {
    auto run = std::make_unique<Run>(c);
    run->dir.write_file("dialward.dat", c.config(run->modem.path()));
    PtyProcess::Options options = init_in(run->dir);
    if (c.port == Port::STANDARD_OUTPUT) options.stdout_mode = PtyProcess::Options::Stdout::Pipe;
    run->process = std::make_unique<PtyProcess>(options);
    runs.push_back(std::move(run));
  }
  for (const auto& run : runs) {
    SCOPED_TRACE(run->c.name);
    const PtyProcess::Exit exit = run->process->wait_exit(RUN_TIMEOUT);
    ASSERT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 0) << run->process->stderr_data();
    run->modem.stop();
    if (run->c.port == Port::MODEM) {
      // The modem's echo and OK must not come back to it.
      EXPECT_EQ(escaped(run->modem.received()), escaped(run->c.expected));
      ASSERT_EQ(run->modem.line_end_times().size(), 5u);
      expect_paced(run->modem.line_end_times());
    } else {
      EXPECT_EQ(escaped(run->process->stdout_data()), escaped(run->c.expected));
      EXPECT_EQ(run->modem.received(), "");
    }
    EXPECT_TRUE(run->process->wait_for_row(7, DONE, 0ms));
  }
}

TEST(InitSequence, RunsWithoutAnyTerminal) {
  Modem modem(STANDIN_MODEM_BIN);
  TempDir dir;
  dir.write_file("dialward.dat", default_settings_for(modem.path()));
  PtyProcess::Options options = init_in(dir);
  options.controlling_tty = false;
  options.stdin_mode = PtyProcess::Options::Stdin::DevNull;
  options.stdout_mode = PtyProcess::Options::Stdout::Pipe;
  PtyProcess p(options);
  const PtyProcess::Exit exit = p.wait_exit(RUN_TIMEOUT);
  ASSERT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 0) << p.stderr_data();
  modem.stop();
  EXPECT_EQ(escaped(modem.received()), escaped(DEFAULT_SEQUENCE));
  expect_paced(modem.line_end_times());
  // No display: no screens and no escape codes anywhere.
  EXPECT_EQ(escaped(p.stdout_data()), "");
  EXPECT_EQ(escaped(p.stderr_data()), "");
  EXPECT_EQ(escaped(p.raw_output()), "");
}

TEST(InitSequence, EmptyPortShowsTheLinesOnTheScreen) {
  TempDir dir;
  dir.write_file("dialward.dat", settings_file({"ATZ", "ATM0L0", "ATH1", "14400", "Unlocked", ""}));
  PtyProcess p(init_in(dir));
  EXPECT_TRUE(p.wait_for_text("ATZ"));
  // Each line shows as it is sent, half a second apart: the third is a second away.
  EXPECT_FALSE(p.wait_for_text("ATH1", 0ms));
  const PtyProcess::Exit exit = p.wait_exit(RUN_TIMEOUT);
  ASSERT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 0) << p.stderr_data();
  const std::vector<std::string> expected = {
      "", "", "", "", PROGRESS, "", "ATZ", "ATM0L0", "ATH1", "", "", "", DONE,
  };
  for (int r = 0; r < 25; ++r) {
    EXPECT_EQ(p.row(r), r < static_cast<int>(expected.size()) ? expected[r] : "") << "row " << r;
  }
  EXPECT_EQ(p.cursor(), std::make_pair(14, 0));
}

TEST(InitFailures, ABadPortNameEndsTheRunBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    std::string com_port;  // "%" stands for the run's directory
    PtyProcess::Options::Stdout stdout_mode;
    int code;
  };
  using Stdout = PtyProcess::Options::Stdout;
  const Case cases[] = {
      {"no such name", "%/no-such-port", Stdout::Pty, 2},
      {"no such name, stdout a pipe", "%/no-such-port", Stdout::Pipe, 2},
      {"a directory on the path missing", "no-such-dir/port", Stdout::Pty, 3},
      {"a regular file", "%/notes.txt", Stdout::Pty, 5},
      {"the configuration file itself", "dialward.dat", Stdout::Pty, 5},
      {"a directory", "%/ports", Stdout::Pty, 5},
  };
  const std::string notes = "keep me\r\nas I am\n";
  struct Run {
    explicit Run(const Case& run_case) : c(run_case) {}
    const Case& c;
    TempDir dir;
    std::string config;
    std::unique_ptr<PtyProcess> process;
  };
  std::vector<std::unique_ptr<Run>> runs;
  for (const Case& c : cases) {
    auto run = std::make_unique<Run>(c);
    std::string port = c.com_port;
    if (port.front() == '%') port = run->dir.path() + port.substr(1);
    run->config = settings_file({"ATZ", "ATH1", "", "14400", "Unlocked", port});
    run->dir.write_file("dialward.dat", run->config);
    run->dir.write_file("notes.txt", notes);
    std::filesystem::create_directory(run->dir.file_path("ports"));
    PtyProcess::Options options = init_in(run->dir);
    options.stdout_mode = c.stdout_mode;
    run->process = std::make_unique<PtyProcess>(options);
    runs.push_back(std::move(run));
  }
  for (const auto& run : runs) {
    SCOPED_TRACE(run->c.name);
    PtyProcess& p = *run->process;
    const PtyProcess::Exit exit = p.wait_exit(RUN_TIMEOUT);
    ASSERT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, run->c.code) << p.stderr_data();
    char line[64];
    std::snprintf(line, sizeof line, "Runtime error %03d at run_init.", run->c.code);
    EXPECT_EQ(p.row(4), PROGRESS);
    if (run->c.stdout_mode == Stdout::Pty) {
      // Standard output is the display: the line goes below the last screen.
      EXPECT_EQ(p.row(5), line);
    } else {
      EXPECT_EQ(p.stdout_data(), std::string(line) + "\n");
      EXPECT_EQ(p.row(5), "");
    }
    for (int r = 6; r < 25; ++r) EXPECT_EQ(p.row(r), "") << "row " << r;
    EXPECT_TRUE(p.cursor_visible());
    // Nothing was written to what the name pointed at.
    EXPECT_EQ(escaped(run->dir.read_file("dialward.dat")), escaped(run->config));
    EXPECT_EQ(escaped(run->dir.read_file("notes.txt")), escaped(notes));
    EXPECT_TRUE(std::filesystem::is_empty(run->dir.file_path("ports")));
    EXPECT_FALSE(run->dir.exists("no-such-port"));
  }
}

TEST(InitFailures, NoConfigurationFileShowsTheErrorScreen) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> prepare;
    PtyProcess::Options::Stdout stdout_mode;
    int code;
  };
  using Stdout = PtyProcess::Options::Stdout;
  const Case cases[] = {
      {"no file", [](const TempDir&) {}, Stdout::Pty, 2},
      // Its settings would be empty, so standard output would be the port.
      {"no file, stdout a pipe", [](const TempDir&) {}, Stdout::Pipe, 2},
      {"a directory in its place",
       [](const TempDir& dir) { std::filesystem::create_directory(dir.file_path("dialward.dat")); },
       Stdout::Pty, 5},
  };
  struct Run {
    explicit Run(const Case& run_case) : c(run_case) {}
    const Case& c;
    TempDir dir;
    std::vector<std::string> entries_before;
    std::unique_ptr<PtyProcess> process;
  };
  std::vector<std::unique_ptr<Run>> runs;
  for (const Case& c : cases) {
    auto run = std::make_unique<Run>(c);
    c.prepare(run->dir);
    run->entries_before = entries(run->dir);
    PtyProcess::Options options = init_in(run->dir);
    options.stdout_mode = c.stdout_mode;
    run->process = std::make_unique<PtyProcess>(options);
    runs.push_back(std::move(run));
  }
  for (const auto& run : runs) {
    SCOPED_TRACE(run->c.name);
    PtyProcess& p = *run->process;
    const PtyProcess::Exit exit = p.wait_exit(RUN_TIMEOUT);
    ASSERT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, run->c.code) << p.stderr_data();
    EXPECT_EQ(p.row(0), "Error in Configuration file.  Please run DIALWARD SETUP");
    EXPECT_EQ(p.row(1), "");
    EXPECT_EQ(p.row(2), "Modem NOT initilized");
    for (int r = 3; r < 25; ++r) EXPECT_EQ(p.row(r), "") << "row " << r;
    expect_row_colours(p, 0, LIGHT_RED_INDEX, true);
    expect_row_colours(p, 2, LIGHT_RED_INDEX, true);
    // Neither the title nor the sending ever began, and no runtime error line is written.
    const std::string raw = p.raw_output();
    EXPECT_EQ(raw.find("D I A L"), std::string::npos);
    EXPECT_EQ(raw.find("Initilizating"), std::string::npos);
    EXPECT_EQ(raw.find("Runtime error"), std::string::npos);
    EXPECT_EQ(escaped(p.stdout_data()), "");
    EXPECT_EQ(entries(run->dir), run->entries_before);
  }
}

TEST(InitInterrupted, CtrlCEndsTheRunAtTheNextScreenWrite) {
  const std::string modes_before = fresh_terminal_modes();
  Modem modem(STANDIN_MODEM_BIN);
  TempDir dir;
  dir.write_file("dialward.dat", default_settings_for(modem.path()));
  PtyProcess p(init_in(dir));
  ASSERT_TRUE(p.wait_for_text("W A R D E N"));
  p.send("\x03");
  // The title pause runs out first; the whole run would take 6.5 s.
  const PtyProcess::Exit exit = p.wait_exit(RUN_TIMEOUT);
  ASSERT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 255) << p.stderr_data();
  EXPECT_EQ(exit.signal, 0);
  // The first write after the pause is on the cleared 80-column screen.
  EXPECT_EQ(p.row(0), "^C");
  for (int r = 1; r < 25; ++r) EXPECT_EQ(p.row(r), "") << "row " << r;
  EXPECT_EQ(p.raw_output().find("Initilizating"), std::string::npos);
  EXPECT_TRUE(p.cursor_visible());
  EXPECT_EQ(p.stty_settings(), modes_before);
  EXPECT_TRUE(ends_with_hand_back(p.raw_output())) << last_bytes(p.raw_output());
  modem.stop();
  EXPECT_EQ(escaped(modem.received()), "");
}

TEST(InitInterrupted, SigtermEndsTheRunWithTheTerminalHandedBack) {
  struct Case {
    const char* name;
    // Returns once the run is where the signal should land.
    std::function<bool(const PtyProcess&, const Modem&)> reach;
  };
  const Case cases[] = {
      {"during the title",
       [](const PtyProcess& p, const Modem&) { return p.wait_for_text("W A R D E N"); }},
      {"while sending",
       [](const PtyProcess&, const Modem& m) { return m.wait_for_received("ATZ\r\n"); }},
  };
  const std::string modes_before = fresh_terminal_modes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Modem modem(STANDIN_MODEM_BIN);
    TempDir dir;
    dir.write_file("dialward.dat", default_settings_for(modem.path()));
    PtyProcess p(init_in(dir));
    ASSERT_TRUE(c.reach(p, modem));
    ASSERT_EQ(kill(p.pid(), SIGTERM), 0);
    const PtyProcess::Exit exit = p.wait_exit(RUN_TIMEOUT);
    ASSERT_TRUE(exit.exited);
    EXPECT_EQ(exit.signal, SIGTERM);
    EXPECT_TRUE(p.cursor_visible());
    EXPECT_EQ(p.stty_settings(), modes_before);
    EXPECT_TRUE(p.termios_now().c_lflag & ICANON);
    EXPECT_TRUE(p.termios_now().c_lflag & ECHO);
    EXPECT_TRUE(ends_with_hand_back(p.raw_output())) << last_bytes(p.raw_output());
    modem.stop();
    // Whatever arrived is the start of the sequence, nothing else.
    EXPECT_EQ(DEFAULT_SEQUENCE.compare(0, modem.received().size(), modem.received()), 0)
        << escaped(modem.received());
  }
}

}  // namespace
