// dialward's screens on the terminals a Linux user may name in TERM, under a UTF-8 locale and
// under plain C: every row as the model has it, in the colours and blink each terminal can
// show (read from its terminfo entry), nothing extra; then windows of other sizes, resizes
// while running, and windows too small for anything.
//
// libvterm reads every screen. Where it behaves unlike the terminal named in TERM:
// - "ansi" and "cons25" lack "xenl": the real terminals wrap as soon as the last column is
//   written, libvterm only at the next character. None of these screens writes the last
//   column, so the rows come out the same.
// - cons25's "cnorm" (ESC [ = 0 C), linux's cursor shapes (ESC [ ? 1 c) and screen's
//   ESC [ 34 h are not sequences libvterm knows; it drops them, so cursor visibility is not
//   checked here (the other end-to-end tests check it on xterm-256color).
// - "dumb" interprets no escape sequence at all, and libvterm would: for it the raw bytes are
//   read as a teletype prints them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "dialward_options.h"
#include "dialward_text.h"
#include "e2e.h"
#include "processes.h"
#include "pty_process.h"
#include "screens.h"
#include "settings_file.h"
#include "temp_dir.h"
#include "terminal/terminfo.h"

using namespace std::chrono_literals;

namespace {

constexpr int ROWS = SCREEN_ROWS;
constexpr int COLS = SCREEN_COLS;
// Generous bounds against hangs; a run that meets them is never slowed by them.
constexpr auto SCREEN_TIMEOUT = 8s;
constexpr auto EXIT_TIMEOUT = 20s;
constexpr int SETUP_EXIT_STATUS = 1;
const std::string BACKSPACE = "\x7f";

// ---- the screens as the model holds them ---------------------------------------------------

const int SUMMARY_PROMPT_ROW = static_cast<int>(SUMMARY_ROWS.size());

// setup's title: the credit rows' wording is free, so they are given.
constexpr int TITLE_CREDIT_ROW = SETUP_TITLE_ROW + TITLE_CREDITS_OFFSET;

std::vector<std::string> credits_in(const std::vector<std::string>& rows) {
  return {rows.begin() + TITLE_CREDIT_ROW, rows.begin() + TITLE_CREDIT_ROW + 3};
}

void expect_credit_indents(const std::vector<std::string>& credits) {
  for (size_t i = 0; i < credits.size(); ++i) {
    SCOPED_TRACE("credit row: \"" + credits[i] + "\"");
    EXPECT_EQ(credits[i].find_first_not_of(' '), CREDIT_INDENTS[i]);
    EXPECT_LE(credits[i].size(), 40u) << "the 40-column mode has 40 columns";
  }
}

// A screen with one line of text on its second row, as the editors and the exit question
// draw it.
std::vector<std::string> one_line_screen(const std::string& line) {
  std::vector<std::string> rows(ROWS, "");
  rows[1] = rtrim(line);
  return rows;
}

// A stored value holding code page 437 bytes (0x82 é, 0xC4 a horizontal box line), and how
// a UTF-8 terminal and an ASCII one show it.
const std::string STORED_CP437 = "ATS0=1 caf\x82 \xC4\xC4";
const std::string SHOWN_UTF8 = "ATS0=1 caf\xC3\xA9 \xE2\x94\x80\xE2\x94\x80";
const std::string SHOWN_ASCII = "ATS0=1 caf? ??";

// What a window of `height` rows from model row `top`, `width` columns wide, shows.
std::vector<std::string> window(const std::vector<std::string>& screen, int top, int height,
                                int width) {
  std::vector<std::string> rows;
  for (int r = top; r < top + height; ++r) rows.push_back(rtrim(screen[r].substr(0, width)));
  return rows;
}

// The window that holds the cursor: from the model's first row while the cursor is within
// `height` rows of it, else moved down just far enough (on 80x24 the menu, whose cursor is on
// its last row, shows from its second).
std::vector<std::string> cursor_window(const std::vector<std::string>& screen, int cursor_row,
                                       int height, int width = COLS) {
  const int top = cursor_row < height ? 0 : cursor_row - height + 1;
  return window(screen, top, height, width);
}

// ---- reading the terminal -----------------------------------------------------------------

// One moment of the terminal, kept so that runs made side by side are checked afterwards.
struct Shot {
  std::vector<std::string> rows;
  Cells cells;
  std::pair<int, int> cursor;
  bool settled = false;  // false: it never showed what was waited for
};

Shot shot(const PtyProcess& p, bool settled) {
  Shot s;
  s.rows = p.rows();
  s.cells = cells_of(p);
  s.cursor = p.cursor();
  s.settled = settled;
  return s;
}

// ---- what each terminal can show ------------------------------------------------------------

// What a terminal type can show, read through dialward's own terminfo loader, so a test can
// say what each TERM should display without a table of its own to keep in step.
struct Abilities {
  bool known = false;              // terminfo has an entry for it
  int colours = -1;                // "colors", -1 when absent
  bool cursor_addressing = false;  // "cup"
  bool foreground = false;         // "setaf"
  bool bold = false;
  bool blink = false;
};

// Not safe to call from two threads at once (terminfo's state is global), so the matrix reads
// every entry it needs before its runs.
Abilities abilities_of(const std::string& term) {
  Abilities a;
  // Not a terminal: the entry is read without asking any window for its size.
  const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (terminfo::load(term.c_str(), fd)) {
    a.known = true;
    a.colours = terminfo::number_cap("colors");
    a.cursor_addressing = terminfo::string_cap("cup") != nullptr;
    a.foreground = terminfo::string_cap("setaf") != nullptr;
    a.bold = terminfo::string_cap("bold") != nullptr;
    a.blink = terminfo::string_cap("blink") != nullptr;
  }
  if (fd >= 0) close(fd);
  return a;
}

// PC light red (colour 12): ANSI bright red where the terminal has 16 colours or more, else red
// made bold; on a terminal without colours the default colour made bold, as on a monochrome PC
// display. Blink where the terminal has it.
Look light_red(const Abilities& caps, bool blinking) {
  const bool blink = blinking && caps.blink;
  if (!caps.foreground) return {-1, caps.bold, blink};
  if (caps.colours >= 16) return {9, false, blink};
  return {1, caps.bold, blink};
}

// ---- the plain lines of a terminal without cursor addressing ---------------------------------

// The lines a teletype prints from `raw`: CR returns to the line's start, LF goes to the next
// line, BS steps back one character. Any other control byte is collected in `controls`, since
// a plain terminal would show or act on it.
struct Printed {
  std::vector<std::string> lines;
  std::string controls;
};

Printed teletype(const std::string& raw) {
  Printed out;
  std::vector<std::string> line;  // one character (UTF-8) per column
  size_t col = 0;
  bool fed = true;
  auto finish = [&] {
    std::string text;
    for (const std::string& ch : line) text += ch;
    out.lines.push_back(rtrim(text));
    line.clear();
    col = 0;
  };
  for (unsigned char b : raw) {
    if (b == '\r') {
      col = 0;
    } else if (b == '\n') {
      finish();
      fed = true;
      continue;
    } else if (b == '\b') {
      if (col > 0) --col;
    } else if (b >= 0x80 && b < 0xC0 && col > 0) {
      line[col - 1] += static_cast<char>(b);  // the rest of a UTF-8 character
    } else if (b < 0x20 || b == 0x7F) {
      out.controls += static_cast<char>(b);
    } else {
      if (col == line.size()) line.emplace_back();
      line[col++] = std::string(1, static_cast<char>(b));
    }
    fed = false;
  }
  if (!fed) finish();
  return out;
}

// ---- the terminals --------------------------------------------------------------------------

struct Terminal {
  const char* term;
  const char* what;  // what sets it apart
};

const Terminal TERMINALS[] = {
    {"vt100", "no colours, blink; padding in its capabilities"},
    {"vt102", "no colours, blink; padding in its capabilities"},
    {"vt220", "no colours, blink"},
    {"linux", "8 colours"},
    {"xterm", "8 colours"},
    {"xterm-256color", "256 colours"},
    {"xterm-color", "8 colours, no blink"},
    {"screen", "8 colours"},
    {"screen-256color", "256 colours"},
    {"tmux-256color", "256 colours"},
    {"rxvt-unicode-256color", "256 colours, set as 38;5;N"},
    {"ansi", "8 colours, no cursor hiding"},
    {"cons25", "8 colours, its own cursor sequence"},
    {"dumb", "no cursor addressing: plain lines"},
};
const char* const LANGS[] = {"C.UTF-8", "C"};

struct MatrixCase {
  std::string name;
  std::string term;
  std::string lang;
  Abilities caps;
  bool utf8() const { return lang != "C"; }
};

// Every terminal under every locale; terminfo is read here, before any runs side by side.
const std::vector<MatrixCase>& matrix() {
  static const std::vector<MatrixCase> cases = [] {
    std::vector<MatrixCase> all;
    for (const Terminal& t : TERMINALS) {
      for (const char* lang : LANGS) {
        all.push_back({std::string(t.term) + " (" + t.what + "), LANG=" + lang, t.term, lang,
                       abilities_of(t.term)});
      }
    }
    return all;
  }();
  return cases;
}

// The terminal the other tests use, whose rendering the rest is compared with where the
// text is free.
size_t reference_case() {
  const std::vector<MatrixCase>& cases = matrix();
  for (size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].term == "xterm-256color" && cases[i].utf8()) return i;
  }
  return 0;
}

PtyProcess::Options on(const MatrixCase& c, const TempDir& dir,
                       const std::vector<std::string>& args) {
  PtyProcess::Options options = dialward(dir, args);
  options.extra_env = {"TERM=" + c.term, "LANG=" + c.lang};
  return options;
}

// The rows and the cursor, the same on every terminal.
void expect_shot(const Shot& s, const std::vector<std::string>& expected,
                 std::pair<int, int> cursor) {
  EXPECT_TRUE(s.settled) << "never showed the expected rows";
  EXPECT_TRUE(same_rows(s.rows, expected));
  EXPECT_EQ(s.cursor, cursor);
}

TEST(TerminalMatrix, TerminfoKnowsEveryTerminal) {
  for (const MatrixCase& c : matrix()) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.caps.known) << "no terminfo entry (Debian's ncurses-base has them all)";
    EXPECT_EQ(c.caps.cursor_addressing, c.term != "dumb");
  }
}

TEST(TerminalMatrix, CommandSummary) {
  struct Result {
    Shot summary;
    std::string raw;
    PtyProcess::Exit exit;
  };
  const std::vector<MatrixCase>& cases = matrix();
  const auto results = run_concurrently<Result>(cases.size(), [&](size_t i) {
    TempDir dir;
    PtyProcess p(on(cases[i], dir, {}));
    Result result;
    const bool settled = settle_on(p, summary_screen(), SCREEN_TIMEOUT);
    result.summary = shot(p, settled);
    p.send("\r");
    result.exit = p.wait_exit(EXIT_TIMEOUT);
    result.raw = p.raw_output();
    return result;
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    const MatrixCase& c = cases[i];
    const Result& result = results[i];
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(result.exit.exited);
    EXPECT_EQ(result.exit.status, 0);
    expect_shot(result.summary, summary_screen(), {SUMMARY_PROMPT_ROW + 1, 0});
    EXPECT_TRUE(cells_look(result.summary.cells, [&](int r) {
      return r == SUMMARY_PROMPT_ROW ? RowLook{light_red(c.caps, true), false}
                                     : RowLook{PLAIN, true};
    }));
    if (!c.caps.cursor_addressing) {
      const Printed printed = teletype(result.raw);
      EXPECT_EQ(escaped(printed.controls), "");
      std::vector<std::string> lines = SUMMARY_ROWS;
      lines.push_back(SUMMARY_PROMPT);
      lines.push_back("");  // the Enter typed
      EXPECT_TRUE(same_rows(printed.lines, lines));
    }
  }
}

TEST(TerminalMatrix, SetupTitleAndMenu) {
  struct Result {
    Shot title, menu;
    std::string raw;
    PtyProcess::Exit exit;
  };
  Values stored = DEFAULTS;
  stored[1] = STORED_CP437;
  const std::vector<MatrixCase>& cases = matrix();
  const auto results = run_concurrently<Result>(cases.size(), [&](size_t i) {
    const MatrixCase& c = cases[i];
    TempDir dir;
    dir.write_file("dialward.dat", settings_file(stored));
    PtyProcess p(on(c, dir, {"setup"}));
    Result result;
    bool settled = settle_on_text(p, TITLE_PROMPT, SCREEN_TIMEOUT);
    result.title = shot(p, settled);
    p.send("\r");
    Values shown = stored;
    shown[1] = c.utf8() ? SHOWN_UTF8 : SHOWN_ASCII;
    settled = settle_on(p, menu_screen(shown), SCREEN_TIMEOUT);
    result.menu = shot(p, settled);
    // A choice typed, rubbed out and typed again: only the last one counts.
    p.send(std::string("9") + BACKSPACE + "8\r");
    // Waited for by words alone, so a screen with stray marks still ends its run.
    if (settle_on_text(p, "Did you remember to Save your Data", SCREEN_TIMEOUT)) p.send("y\r");
    result.exit = p.wait_exit(EXIT_TIMEOUT);
    result.raw = p.raw_output();
    return result;
  });

  // The credits read alike everywhere: as on xterm-256color, checked there for their indents.
  const size_t reference = reference_case();
  ASSERT_EQ(results[reference].title.rows.size(), static_cast<size_t>(ROWS));
  const std::vector<std::string> credits = credits_in(results[reference].title.rows);
  {
    SCOPED_TRACE("the credits on " + cases[reference].name);
    expect_credit_indents(credits);
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const MatrixCase& c = cases[i];
    const Result& result = results[i];
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(result.exit.exited);
    EXPECT_EQ(result.exit.status, SETUP_EXIT_STATUS);
    Values shown = stored;
    shown[1] = c.utf8() ? SHOWN_UTF8 : SHOWN_ASCII;
    {
      SCOPED_TRACE("title");
      expect_shot(result.title, title_screen(credits), {TITLE_PROMPT_ROW + 1, 0});
      EXPECT_TRUE(cells_look(result.title.cells, [&](int r) {
        return RowLook{light_red(c.caps, r == TITLE_PROMPT_ROW), false};
      }));
    }
    {
      SCOPED_TRACE("menu");
      expect_shot(result.menu, menu_screen(shown), {ROWS - 1, 0});
      EXPECT_TRUE(cells_look(result.menu.cells, [](int) { return RowLook{PLAIN, true}; }));
    }
    if (!c.caps.cursor_addressing) {
      SCOPED_TRACE("plain lines");
      const Printed printed = teletype(result.raw);
      EXPECT_EQ(escaped(printed.controls), "");
      std::vector<std::string> lines = title_screen(credits);
      lines.resize(TITLE_PROMPT_ROW + 1);
      lines.push_back("");  // the Enter typed
      for (const std::string& line : menu_lines(shown)) lines.push_back(rtrim(line));
      lines.push_back("8");
      lines.push_back("");
      lines.push_back(rtrim(EXIT_QUESTION));
      lines.push_back("y");
      EXPECT_TRUE(same_rows(printed.lines, lines));
    }
  }
}

// ---- padding --------------------------------------------------------------------------------

// vt100's capabilities carry delays ("$<5>"): terminfo's padding rules honour them, and the
// terminal never gets the marks. The bytes are read, since a mark drawn over later would leave
// no trace on the screen.
TEST(TerminalPadding, NeverWrittenOnVt100OrVt102) {
  struct Case {
    const char* name;
    const char* term;
    std::vector<std::string> args;
    std::string keys;  // what takes the run through its screens to its end
    int status;
  };
  const Case cases[] = {
      {"vt100, command summary", "vt100", {}, "\r", 0},
      {"vt102, command summary", "vt102", {}, "\r", 0},
      {"vt100, setup's screens", "vt100", {"setup"}, "\r1\rATQ0\r8\ry\r", SETUP_EXIT_STATUS},
      {"vt102, setup's screens", "vt102", {"setup"}, "\r1\rATQ0\r8\ry\r", SETUP_EXIT_STATUS},
  };
  const auto results = run_concurrently<std::string>(std::size(cases), [&](size_t i) {
    TempDir dir;
    PtyProcess::Options options = dialward(dir, cases[i].args);
    options.extra_env = {std::string("TERM=") + cases[i].term};
    PtyProcess p(options);
    settle_on_text(p, TITLE_PROMPT, SCREEN_TIMEOUT);
    p.send(cases[i].keys);
    const PtyProcess::Exit exit = p.wait_exit(EXIT_TIMEOUT);
    return exit.exited && exit.status == cases[i].status ? p.raw_output() : std::string();
  });
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_FALSE(results[i].empty()) << "the run did not end as it should";
    const size_t at = results[i].find("$<");
    EXPECT_EQ(at, std::string::npos)
        << "padding mark in the output: \""
        << escaped(
               results[i].substr(at == std::string::npos ? 0 : at - std::min(at, size_t{20}), 40))
        << "\"";
  }
}

// ---- windows smaller than the screen --------------------------------------------------------

PtyProcess::Options setup_sized(const TempDir& dir, int rows, int cols) {
  PtyProcess::Options options = dialward(dir, {"setup"});
  options.rows = rows;
  options.cols = cols;
  return options;
}

// On 80x24 the window follows the cursor: the title and the editors from their first row, the
// menu (whose cursor is on its 25th row) from its second.
TEST(TerminalWindow, EightyByTwentyFourShowsTheRowsThatHoldTheCursor) {
  constexpr int HEIGHT = 24;
  TempDir dir;
  PtyProcess p(setup_sized(dir, HEIGHT, COLS));

  ASSERT_TRUE(settle_on_text(p, TITLE_PROMPT, SCREEN_TIMEOUT)) << screen_dump(p);
  const std::vector<std::string> credits = credits_in(p.rows());
  expect_credit_indents(credits);
  EXPECT_TRUE(
      same_rows(p.rows(), cursor_window(title_screen(credits), TITLE_PROMPT_ROW + 1, HEIGHT)));

  p.send("\r");
  const std::vector<std::string> menu = cursor_window(menu_screen(DEFAULTS), ROWS - 1, HEIGHT);
  ASSERT_EQ(menu[0], "                      Main Menu");
  ASSERT_TRUE(settle_on(p, menu, SCREEN_TIMEOUT)) << screen_dump(p);
  EXPECT_EQ(p.cursor(), std::make_pair(HEIGHT - 1, 0));

  // The answer goes on the bottom row, under its prompt.
  p.send("12");
  std::vector<std::string> typed = menu;
  typed[HEIGHT - 1] = "12";
  ASSERT_TRUE(settle_on(p, typed, SCREEN_TIMEOUT)) << screen_dump(p);
  EXPECT_EQ(p.row(HEIGHT - 2), rtrim(RESPONSE_ROW));
  EXPECT_EQ(p.cursor(), std::make_pair(HEIGHT - 1, 2));

  p.send(BACKSPACE + BACKSPACE);
  ASSERT_TRUE(settle_on(p, menu, SCREEN_TIMEOUT)) << screen_dump(p);
  p.send("1\r");
  ASSERT_TRUE(
      settle_on(p, cursor_window(one_line_screen(EDITOR_PROMPTS[0][0]), 2, HEIGHT), SCREEN_TIMEOUT))
      << screen_dump(p);
  EXPECT_EQ(p.cursor(), std::make_pair(2, 0));

  p.send("ATQ0\r");
  Values edited = DEFAULTS;
  edited[0] = "ATQ0";
  ASSERT_TRUE(settle_on(p, cursor_window(menu_screen(edited), ROWS - 1, HEIGHT), SCREEN_TIMEOUT))
      << screen_dump(p);

  p.send("8\r");
  ASSERT_TRUE(
      settle_on(p, cursor_window(one_line_screen(EXIT_QUESTION), 2, HEIGHT), SCREEN_TIMEOUT))
      << screen_dump(p);
  p.send("y\r");
  const PtyProcess::Exit exit = p.wait_exit(EXIT_TIMEOUT);
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, SETUP_EXIT_STATUS);
}

// Narrower than 80 columns: the left part of each row, never wrapped onto the next terminal row
// and never scrolling the terminal.
TEST(TerminalWindow, NarrowWindowClipsEveryRow) {
  constexpr int WIDTH = 60;
  // Long enough to reach past the window's edge, short enough for one row of the model.
  const std::string long_value = "ATS0=1 S7=60 S10=14 &C1 &D2 &K3 +MS=V34 X4 L1 M1 Q";
  Values stored = DEFAULTS;
  stored[0] = long_value;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string keys;  // typed before the screen is read
    std::vector<std::string> screen;
    int status;
  };
  const Case cases[] = {
      {"command summary", {}, "", summary_screen(), 0},
      {"menu, a value past the edge", {"setup"}, "\r", menu_screen(stored), SETUP_EXIT_STATUS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.screen.size(), 0u);
    TempDir dir;
    dir.write_file("dialward.dat", settings_file(stored));
    PtyProcess::Options options = dialward(dir, c.args);
    options.cols = WIDTH;
    PtyProcess p(options);
    if (!c.keys.empty()) {
      ASSERT_TRUE(settle_on_text(p, TITLE_PROMPT, SCREEN_TIMEOUT)) << screen_dump(p);
      p.send(c.keys);
    }
    const std::vector<std::string> expected = window(c.screen, 0, ROWS, WIDTH);
    EXPECT_TRUE(settle_on(p, expected, SCREEN_TIMEOUT)) << screen_dump(p);
    EXPECT_TRUE(same_rows(p.rows(), expected));
    p.send(c.status == SETUP_EXIT_STATUS ? "8\r" : "\r");
    if (c.status == SETUP_EXIT_STATUS) {
      ASSERT_TRUE(
          settle_on(p, window(one_line_screen(EXIT_QUESTION), 0, ROWS, WIDTH), SCREEN_TIMEOUT))
          << screen_dump(p);
      p.send("y\r");
    }
    const PtyProcess::Exit exit = p.wait_exit(EXIT_TIMEOUT);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, c.status);
  }
}

// ---- resizes --------------------------------------------------------------------------------

// Waits for `text` in what the terminal got after its first `seen` bytes.
bool repainted_since(const PtyProcess& p, size_t seen, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + SCREEN_TIMEOUT;
  while (p.raw_output().find(text, seen) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Each resize repaints the window that now holds the cursor. libvterm alone moves its rows up
// when it loses one, so the repaint is also looked for in the bytes.
TEST(TerminalWindow, ResizeRepaintsTheMenuForEachNewWindow) {
  struct Step {
    const char* name;
    int rows, cols;
  };
  const Step steps[] = {{"to 80x24", 24, COLS}, {"back to 80x25", ROWS, COLS}};
  TempDir dir;
  PtyProcess p(dialward(dir, {"setup"}));
  ASSERT_TRUE(settle_on_text(p, TITLE_PROMPT, SCREEN_TIMEOUT)) << screen_dump(p);
  p.send("\r");
  ASSERT_TRUE(settle_on(p, menu_screen(DEFAULTS), SCREEN_TIMEOUT)) << screen_dump(p);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const size_t seen = p.raw_output().size();
    p.resize(step.rows, step.cols);
    EXPECT_TRUE(repainted_since(p, seen, "Main Menu")) << "no repaint after the resize";
    const std::vector<std::string> expected =
        cursor_window(menu_screen(DEFAULTS), ROWS - 1, step.rows);
    EXPECT_TRUE(settle_on(p, expected, SCREEN_TIMEOUT)) << screen_dump(p);
    EXPECT_TRUE(same_rows(p.rows(), expected));
    EXPECT_EQ(p.cursor(), std::make_pair(step.rows - 1, 0));
  }
  p.send("8\r");
  ASSERT_TRUE(settle_on(p, one_line_screen(EXIT_QUESTION), SCREEN_TIMEOUT)) << screen_dump(p);
  p.send("y\r");
  const PtyProcess::Exit exit = p.wait_exit(EXIT_TIMEOUT);
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, SETUP_EXIT_STATUS);
}

// ---- tiny windows ---------------------------------------------------------------------------

// Sets the program's window size through its own terminal, for a size libvterm cannot take.
bool set_window_size(pid_t pid, int rows, int cols) {
  const int fd = open(("/proc/" + std::to_string(pid) + "/fd/0").c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return false;
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  const bool ok = ioctl(fd, TIOCSWINSZ, &ws) == 0;
  close(fd);
  return ok;
}

// Waits for the program's first output and for it to stop: a screen that may show nothing
// in the window is out.
bool settle_on_first_frame(const PtyProcess& p) {
  const auto deadline = std::chrono::steady_clock::now() + SCREEN_TIMEOUT;
  while (p.raw_output().empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return p.wait_for_output_quiet(300ms, SCREEN_TIMEOUT);
}

// A window too small for the screen: no crash, no spinning, the run ends as it should, and the
// window shows what fits of the rows that hold the cursor.
TEST(TerminalWindow, TinyWindowsNeverCrashOrSpinAndShowWhatFits) {
  struct Case {
    const char* name;
    int rows, cols;                           // the window the program starts in
    bool zero_at_menu;                        // then made 0x0 at the menu
    std::optional<int> again;                 // then given back this many rows of 80 columns
    std::vector<std::string> menu, question;  // what the window shows; empty: not checked
  };
  // The menu with a choice typed on its last row; the exit question's cursor is on row 3.
  std::vector<std::string> menu = menu_screen(DEFAULTS);
  menu[ROWS - 1] = "8";
  const std::vector<std::string> question = one_line_screen(EXIT_QUESTION);
  const Case cases[] = {
      {"40x1",
       1,
       40,
       false,
       {},
       cursor_window(menu, ROWS - 1, 1, 40),
       cursor_window(question, 2, 1, 40)},
      {"20x5",
       5,
       20,
       false,
       {},
       cursor_window(menu, ROWS - 1, 5, 20),
       cursor_window(question, 2, 5, 20)},
      {"resized to 0x0 at the menu", ROWS, COLS, true, {}, {}, {}},
      {"resized to 0x0, then back to 80x25", ROWS, COLS, true, ROWS, menu, question},
  };
  // A program waiting for a key sleeps in one wait and is not woken while nothing happens,
  // however busy the machine; one that polls wakes hundreds of times in the idle time, and
  // one that spins is never found asleep. The CPU time it uses while idle is measured in
  // bench/.
  constexpr long MAX_IDLE_WAKE_UPS = 50;
  constexpr auto IDLE = 1500ms;
  struct Result {
    std::string failure;  // empty: all went well
    long idle_wake_ups = 0;
    bool asleep_after_idle = false;
    std::vector<std::string> menu, question;
    PtyProcess::Exit exit{};
  };
  const auto results = run_concurrently<Result>(std::size(cases), [&](size_t i) {
    const Case& c = cases[i];
    TempDir dir;
    PtyProcess p(setup_sized(dir, c.rows, c.cols));
    Result result;
    if (!settle_on_first_frame(p)) result.failure = "no title";
    p.send("\r");
    // The menu comes once the defaults are written.
    const auto deadline = std::chrono::steady_clock::now() + SCREEN_TIMEOUT;
    while (!dir.exists("dialward.dat") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    p.wait_for_output_quiet(300ms, SCREEN_TIMEOUT);
    if (c.zero_at_menu && !set_window_size(p.pid(), 0, 0)) result.failure = "no 0x0 window";
    if (!wait_until_asleep(p.pid(), SCREEN_TIMEOUT)) result.failure = "never asleep at the menu";
    const long before = context_switches(p.pid());
    std::this_thread::sleep_for(IDLE);
    result.idle_wake_ups = context_switches(p.pid()) - before;
    result.asleep_after_idle = process_state(p.pid()) == 'S';
    if (c.again) p.resize(*c.again, COLS);
    p.send("8");
    if (!c.menu.empty()) {
      settle_on(p, c.menu, SCREEN_TIMEOUT);
      result.menu = p.rows();
    }
    p.send("\r");
    if (!c.question.empty()) {
      settle_on(p, c.question, SCREEN_TIMEOUT);
      result.question = p.rows();
    } else {
      p.wait_for_output_quiet(300ms, SCREEN_TIMEOUT);
    }
    p.send("y\r");
    result.exit = p.wait_exit(EXIT_TIMEOUT);
    return result;
  });
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const Result& result = results[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(result.failure, "");
    EXPECT_TRUE(result.exit.exited) << "still running";
    EXPECT_EQ(result.exit.signal, 0);
    EXPECT_EQ(result.exit.status, SETUP_EXIT_STATUS);
    std::printf("%s: %ld wake-ups while idle\n", c.name, result.idle_wake_ups);
    EXPECT_LE(result.idle_wake_ups, MAX_IDLE_WAKE_UPS) << "busy while waiting for a key";
    EXPECT_GE(result.idle_wake_ups, 0) << "no count of wake-ups";
    EXPECT_TRUE(result.asleep_after_idle) << "not asleep while waiting for a key";
    if (!c.menu.empty()) {
      SCOPED_TRACE("menu");
      EXPECT_TRUE(same_rows(result.menu, c.menu));
    }
    if (!c.question.empty()) {
      SCOPED_TRACE("exit question");
      EXPECT_TRUE(same_rows(result.question, c.question));
    }
  }
}

}  // namespace
