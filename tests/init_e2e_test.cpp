// "dialward init" end to end: the title and progress screens as a terminal shows them, the
// bytes and pace of the init sequence on the stand-in modem, the failures that stop it, and the
// terminal handed back on every way out.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "dialward_options.h"
#include "dialward_text.h"
#include "e2e.h"
#include "modem.h"
#include "pty_process.h"
#include "screens.h"
#include "settings_file.h"
#include "temp_dir.h"

using namespace std::chrono_literals;

namespace {

// The whole run takes about 6.5 s; this only keeps a hung run from hanging the test.
constexpr auto RUN_TIMEOUT = 30s;
// Lines follow each other after a 500 ms pause. The times are when the stand-in modem read
// each line, and a busy machine may let it read one late and the next on time, so what is
// checked is what always holds for paced lines: each read apart from the one before, and the
// five spread over most of the four pauses. How close the pauses come to 500 ms is measured
// in bench/.
constexpr double MIN_LINE_GAP_S = 0.2;
constexpr double MIN_SPAN_S = 1.6;

PtyProcess::Options init_in(const TempDir& dir) {
  return dialward(dir, {"init"});
}

// One case's init run, made side by side with the other cases' (each waits seconds on the
// pauses) and checked once all have ended.
struct InitRun {
  std::unique_ptr<Modem> modem;  // where the case has one
  TempDir dir;
  std::string config;                  // dialward.dat as written, where the case keeps it
  std::set<std::string> names_before;  // the directory's names before the run
  std::unique_ptr<PtyProcess> process;
  PtyProcess::Exit exit{};
};

// Lays each case's run (lay returns the options it starts with), then runs them all at once,
// each to its end.
std::vector<std::unique_ptr<InitRun>> init_side_by_side(
    size_t cases, const std::function<PtyProcess::Options(size_t, InitRun&)>& lay) {
  return run_concurrently<std::unique_ptr<InitRun>>(cases, [&](size_t i) {
    auto run = std::make_unique<InitRun>();
    const PtyProcess::Options options = lay(i, *run);
    run->process = std::make_unique<PtyProcess>(options);
    run->exit = run->process->wait_exit(RUN_TIMEOUT);
    return run;
  });
}

void expect_paced(const std::vector<double>& line_ends) {
  for (size_t i = 1; i < line_ends.size(); ++i) {
    EXPECT_GE(line_ends[i] - line_ends[i - 1], MIN_LINE_GAP_S) << "before line " << i + 1;
  }
  if (!line_ends.empty()) {
    EXPECT_GE(line_ends.back() - line_ends.front(), MIN_SPAN_S) << "the lines came all at once";
  }
}

TEST(InitScreens, TitleThenProgressInTheTerminalsOwnColours) {
  Modem modem(STANDIN_MODEM_BIN);
  TempDir dir;
  dir.write_file("dialward.dat", default_settings_for(modem.path()));
  Started run = start_with_baseline(init_in(dir));
  PtyProcess& p = *run.process;

  ASSERT_TRUE(settle_on_text(p, TITLE_WORDS[2]));
  {
    SCOPED_TRACE("title screen");
    for (int r = 0; r < 6; ++r) EXPECT_EQ(p.row(r), "") << "row " << r;
    EXPECT_EQ(p.row(INIT_TITLE_ROW), TITLE_WORDS[0]);
    EXPECT_EQ(p.row(7), "");
    EXPECT_EQ(p.row(INIT_TITLE_ROW + 2), TITLE_WORDS[1]);
    EXPECT_EQ(p.row(9), "");
    EXPECT_EQ(p.row(INIT_TITLE_ROW + 4), TITLE_WORDS[2]);
    for (int r = 11; r < 15; ++r) EXPECT_EQ(p.row(r), "") << "row " << r;
    // The credit lines' wording is free; their indentation is not.
    for (int i = 0; i < 3; ++i) {
      const int row = INIT_TITLE_ROW + TITLE_CREDITS_OFFSET + i;
      const std::string text = p.row(row);
      EXPECT_EQ(text.find_first_not_of(' '), CREDIT_INDENTS[i]) << "row " << row << ": " << text;
    }
    for (int r = 18; r < 25; ++r) EXPECT_EQ(p.row(r), "") << "row " << r;
    // The 40-column mode occupies the left half of the 80-column terminal.
    for (int r = 0; r < 25; ++r) {
      EXPECT_EQ(p.row_raw(r).substr(40), std::string(40, ' ')) << "row " << r;
    }
    EXPECT_TRUE(cells_look(p, 6, 17, {light_red_look(false), false}));
    EXPECT_FALSE(p.cursor_visible());
  }

  ASSERT_TRUE(p.wait_for_row(4, INIT_PROGRESS));
  ASSERT_TRUE(p.wait_for_output_quiet());
  {
    SCOPED_TRACE("progress screen while sending");
    for (int r = 0; r < 25; ++r) {
      if (r != 4) {
        EXPECT_EQ(p.row(r), "") << "row " << r;
      }
    }
    EXPECT_TRUE(cells_look(p, 4, 4, {PLAIN, false}));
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
        EXPECT_EQ(p.row(r), INIT_PROGRESS);
      } else if (r == 7) {
        EXPECT_EQ(p.row(r), INIT_DONE);
      } else {
        EXPECT_EQ(p.row(r), "") << "row " << r;
      }
    }
    EXPECT_TRUE(cells_look(p, 7, 7, {PLAIN, false}));
    EXPECT_EQ(p.cursor(), std::make_pair(9, 0));
    EXPECT_TRUE(p.cursor_visible());
    EXPECT_FALSE(p.alt_screen_used());
    EXPECT_TRUE(handed_back(p, run.modes_before));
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
  const auto runs = init_side_by_side(std::size(cases), [&](size_t i, InitRun& run) {
    run.modem = std::make_unique<Modem>(STANDIN_MODEM_BIN);
    run.dir.write_file("dialward.dat", cases[i].config(run.modem->path()));
    PtyProcess::Options options = init_in(run.dir);
    if (cases[i].port == Port::STANDARD_OUTPUT) {
      options.stdout_mode = PtyProcess::Options::Stdout::Pipe;
    }
    return options;
  });
  for (size_t i = 0; i < runs.size(); ++i) {
    const Case& c = cases[i];
    InitRun& run = *runs[i];
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(run.exit.exited);
    EXPECT_EQ(run.exit.status, 0) << run.process->stderr_data();
    run.modem->stop();
    if (c.port == Port::MODEM) {
      // The modem's echo and OK must not come back to it.
      EXPECT_EQ(escaped(run.modem->received()), escaped(c.expected));
      ASSERT_EQ(run.modem->line_end_times().size(), 5u);
      expect_paced(run.modem->line_end_times());
    } else {
      EXPECT_EQ(escaped(run.process->stdout_data()), escaped(c.expected));
      EXPECT_EQ(run.modem->received(), "");
    }
    EXPECT_TRUE(run.process->wait_for_row(7, INIT_DONE, 0ms));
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
  // No display: the screens' rows go to standard error as plain text (see journal_e2e_test),
  // nothing to standard output or a terminal.
  EXPECT_EQ(escaped(p.stdout_data()), "");
  EXPECT_NE(p.stderr_data().find(INIT_DONE + "\n"), std::string::npos);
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
      "", "", "", "", INIT_PROGRESS, "", "ATZ", "ATM0L0", "ATH1", "", "", "", INIT_DONE,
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
  const auto runs = init_side_by_side(std::size(cases), [&](size_t i, InitRun& run) {
    std::string port = cases[i].com_port;
    if (port.front() == '%') port = run.dir.path() + port.substr(1);
    run.config = settings_file({"ATZ", "ATH1", "", "14400", "Unlocked", port});
    run.dir.write_file("dialward.dat", run.config);
    run.dir.write_file("notes.txt", notes);
    std::filesystem::create_directory(run.dir.file_path("ports"));
    PtyProcess::Options options = init_in(run.dir);
    options.stdout_mode = cases[i].stdout_mode;
    return options;
  });
  for (size_t i = 0; i < runs.size(); ++i) {
    const Case& c = cases[i];
    InitRun* run = runs[i].get();
    SCOPED_TRACE(c.name);
    PtyProcess& p = *run->process;
    ASSERT_TRUE(run->exit.exited);
    EXPECT_EQ(run->exit.status, c.code) << p.stderr_data();
    char line[64];
    std::snprintf(line, sizeof line, "Runtime error %03d at run_init.", c.code);
    EXPECT_EQ(p.row(4), INIT_PROGRESS);
    if (c.stdout_mode == Stdout::Pty) {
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
  const auto runs = init_side_by_side(std::size(cases), [&](size_t i, InitRun& run) {
    cases[i].prepare(run.dir);
    run.names_before = run.dir.names();
    PtyProcess::Options options = init_in(run.dir);
    options.stdout_mode = cases[i].stdout_mode;
    return options;
  });
  for (size_t i = 0; i < runs.size(); ++i) {
    const Case& c = cases[i];
    InitRun* run = runs[i].get();
    SCOPED_TRACE(c.name);
    PtyProcess& p = *run->process;
    ASSERT_TRUE(run->exit.exited);
    EXPECT_EQ(run->exit.status, c.code) << p.stderr_data();
    EXPECT_EQ(p.row(0), CONFIG_ERROR);
    EXPECT_EQ(p.row(1), "");
    EXPECT_EQ(p.row(2), NOT_INITIALISED);
    for (int r = 3; r < 25; ++r) EXPECT_EQ(p.row(r), "") << "row " << r;
    EXPECT_TRUE(cells_look(p, 0, 0, {light_red_look(true), false}));
    EXPECT_TRUE(cells_look(p, 2, 2, {light_red_look(true), false}));
    // Neither the title nor the sending ever began, and no runtime error line is written.
    const std::string raw = p.raw_output();
    EXPECT_EQ(raw.find("D I A L"), std::string::npos);
    EXPECT_EQ(raw.find("Initilizating"), std::string::npos);
    EXPECT_EQ(raw.find("Runtime error"), std::string::npos);
    EXPECT_EQ(escaped(p.stdout_data()), "");
    EXPECT_EQ(run->dir.names(), run->names_before);
  }
}

TEST(InitInterrupted, CtrlCEndsTheRunAtTheNextScreenWrite) {
  Modem modem(STANDIN_MODEM_BIN);
  TempDir dir;
  dir.write_file("dialward.dat", default_settings_for(modem.path()));
  Started run = start_with_baseline(init_in(dir));
  PtyProcess& p = *run.process;
  ASSERT_TRUE(p.wait_for_text(TITLE_WORDS[2]));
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
  EXPECT_TRUE(handed_back(p, run.modes_before));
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
       [](const PtyProcess& p, const Modem&) { return p.wait_for_text(TITLE_WORDS[2]); }},
      {"while sending",
       [](const PtyProcess&, const Modem& m) { return m.wait_for_received("ATZ\r\n"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Modem modem(STANDIN_MODEM_BIN);
    TempDir dir;
    dir.write_file("dialward.dat", default_settings_for(modem.path()));
    Started run = start_with_baseline(init_in(dir));
    PtyProcess& p = *run.process;
    ASSERT_TRUE(c.reach(p, modem));
    ASSERT_EQ(kill(p.pid(), SIGTERM), 0);
    const PtyProcess::Exit exit = p.wait_exit(RUN_TIMEOUT);
    ASSERT_TRUE(exit.exited);
    EXPECT_EQ(exit.signal, SIGTERM);
    EXPECT_TRUE(handed_back(p, run.modes_before));
    EXPECT_TRUE(p.termios_now().c_lflag & ICANON);
    EXPECT_TRUE(p.termios_now().c_lflag & ECHO);
    modem.stop();
    // Whatever arrived is the start of the sequence, nothing else.
    EXPECT_EQ(DEFAULT_SEQUENCE.compare(0, modem.received().size(), modem.received()), 0)
        << escaped(modem.received());
  }
}

}  // namespace
