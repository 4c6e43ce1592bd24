// The bytes of dialward's frames on the terminals a user names in TERM, in 80x25 and 80x24
// windows: where the screen scrolls (the info pages' prompt asked again, Ctrl-C at the menu,
// a status row of 80 characters) the terminal's own scroll moves the rows, not a repaint; a
// redraw that changes nothing visible is a few bytes; leaving sends the reset and the
// cursor-show once. Every screen on the way is checked row for row through libvterm.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bytes.h"
#include "dialward_options.h"
#include "dialward_text.h"
#include "e2e.h"
#include "pty_process.h"
#include "screens.h"
#include "temp_dir.h"
#include "terminal/terminfo.h"

using namespace std::chrono_literals;

namespace {

constexpr int BREAK_STATUS = 255;
constexpr int SETUP_EXIT_STATUS = 1;
// A repaint of these screens is 300-800 bytes; the terminal's scroll and the rows that change
// with it are a few dozen.
constexpr size_t SCROLL_MOST = 64;
// What a redraw may take that leaves the screen as it was but for the typed choice erased.
constexpr size_t UNCHANGED_MOST = 8;

struct Terminal {
  const char* term;
  int rows;
  int cols = 80;
};
const Terminal TERMINALS[] = {{"xterm-256color", 25},  {"vt100", 25},          {"linux", 25},
                              {"screen-256color", 25}, {"xterm-256color", 24}, {"vt100", 24},
                              {"linux", 24},           {"screen-256color", 24}};

std::string label(const Terminal& t) {
  return std::string(t.term) + " " + std::to_string(t.cols) + "x" + std::to_string(t.rows);
}

using Lines = std::vector<std::string>;

// One step of a session: keys sent in one write, so that one frame answers them.
struct Step {
  Step(const char* what_, std::string keys_, std::string until_, Lines lines_ = {},
       size_t most_ = 0, bool exits_ = false)
      : what(what_),
        keys(std::move(keys_)),
        until(std::move(until_)),
        lines(std::move(lines_)),
        most(most_),
        exits(exits_) {}
  const char* what;
  std::string keys;
  std::string until;  // a text the screen shows once the frame is out; empty: just output
  Lines lines;        // the lines written so far, each ended, as the screen holds them; or none
  size_t most;        // the answer's bytes at most, when set
  bool exits;         // the run ends after these keys
};

struct Answer {
  std::string bytes;
  std::vector<std::string> rows;
};

struct Session {
  std::vector<Answer> answers;
  PtyProcess::Exit exit{};
  std::string problem;  // a step that never came
};

Session run_steps(const Terminal& t, const std::vector<std::string>& args,
                  const std::vector<Step>& steps) {
  TempDir dir;
  PtyProcess::Options options = dialward(dir, args);
  options.rows = t.rows;
  options.cols = t.cols;
  options.extra_env = {std::string("TERM=") + t.term};
  PtyProcess p(options);
  Session run;
  for (const Step& step : steps) {
    const size_t before = p.raw_output().size();
    if (!step.keys.empty()) p.send(step.keys);
    if (step.exits) {
      run.exit = p.wait_exit();
    } else {
      if (!step.until.empty() && !p.wait_for_text(step.until)) {
        run.problem =
            std::string(step.what) + ": never showed \"" + step.until + "\"\n" + screen_dump(p);
        return run;
      }
      // The answer has begun, and then it has ended.
      for (int i = 0; i < 1000 && p.raw_output().size() == before; ++i) {
        std::this_thread::sleep_for(10ms);
      }
      p.wait_for_output_quiet(300ms);
    }
    run.answers.push_back({p.raw_output().substr(before), p.rows()});
  }
  return run;
}

// Every step's screen row for row, and its bytes within its bound, on every terminal.
void check_sessions(const std::vector<std::string>& args, const std::vector<Step>& steps,
                    int status) {
  const std::vector<Session> runs = run_concurrently<Session>(
      std::size(TERMINALS), [&](size_t i) { return run_steps(TERMINALS[i], args, steps); });
  for (size_t i = 0; i < runs.size(); ++i) {
    const Terminal& t = TERMINALS[i];
    SCOPED_TRACE(label(t));
    const Session& run = runs[i];
    ASSERT_EQ(run.problem, "");
    ASSERT_EQ(run.answers.size(), steps.size());
    EXPECT_TRUE(run.exit.exited);
    EXPECT_EQ(run.exit.status, status);
    for (size_t s = 0; s < steps.size(); ++s) {
      SCOPED_TRACE(steps[s].what);
      const Answer& a = run.answers[s];
      if (!steps[s].lines.empty()) {
        EXPECT_TRUE(same_rows(a.rows, lines_on_screen(steps[s].lines, t.rows)));
      }
      if (steps[s].most) {
        EXPECT_LE(a.bytes.size(), steps[s].most) << escaped(a.bytes);
      }
    }
  }
}

Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(FrameSizes, WhereTheScreenScrollsTheTerminalScrolls) {
  // The info page's prompt asked again: each time three more lines, the screen full after
  // the first on 80x24 and after the second on 80x25.
  const Lines page = PAGE_1 + Lines{"", PAGE_PROMPT};
  const Lines again = {"x", "", PAGE_PROMPT};
  check_sessions({"info"},
                 {{"page 1", "", PAGE_PROMPT, page},
                  {"asked again", "x\r", "", page + again, SCROLL_MOST},
                  {"asked again, scrolling", "x\r", "", page + again + again, SCROLL_MOST},
                  {"and again", "x\r", "", page + again + again + again, SCROLL_MOST},
                  {"page 2", "\r", "Page 2"},
                  {"leaving", "\r", "", {}, 0, true}},
                 0);
  // Ctrl-C at the menu: "^C" on its input row, and the line end scrolls the screen.
  check_sessions({"setup"},
                 {{"title", "", TITLE_PROMPT},
                  {"menu", "\r", RESPONSE_ROW, menu_lines(DEFAULTS)},
                  {"Ctrl-C", "\x03", "", menu_lines(DEFAULTS) + Lines{"^C"}, SCROLL_MOST, true}},
                 BREAK_STATUS);
}

TEST(FrameSizes, ARedrawThatChangesNothingIsAFewBytes) {
  // An unknown choice draws the menu again: only the typed 9 goes. With a status row of 80
  // characters the menu fills the screen, so the line end after the 9 scrolls it first.
  const std::string long_value = "ATDT" + std::string(76, '5');
  Values values = DEFAULTS;
  values[1] = long_value;
  const Lines editor = {"", EDITOR_PROMPTS[1][0]};
  check_sessions({"setup"},
                 {{"title", "", TITLE_PROMPT},
                  {"menu", "\r", RESPONSE_ROW, menu_lines(DEFAULTS)},
                  {"9 typed", "9", ""},
                  {"unknown choice", "\r", "", menu_lines(DEFAULTS), UNCHANGED_MOST},
                  {"second string's editor", "2\r", "Please Enter Second", editor},
                  {"80 characters typed", long_value, "5555", editor + Lines{long_value}},
                  {"menu with an 80-character row", "\r", RESPONSE_ROW, menu_lines(values)},
                  {"9 typed there", "9", ""},
                  {"unknown choice there", "\r", "", menu_lines(values), UNCHANGED_MOST},
                  {"exit question", "8\r", "Did you remember", {"", EXIT_QUESTION}},
                  {"leaving", "y\r", "", {}, 0, true}},
                 SETUP_EXIT_STATUS);
}

// On a terminal taller than the screen, whose rows below the screen are blank, a scroll up is
// the terminal's own scroll at its bottom row: no scroll region is set and reset around it.
TEST(FrameSizes, OnATallerTerminalAScrollUpIsALineFeedAtItsBottom) {
  const Terminal tall[] = {{"xterm-256color", 100, 300}, {"vt100", 100, 300}};
  const Lines page = PAGE_1 + Lines{"", PAGE_PROMPT};
  const Lines again = {"x", "", PAGE_PROMPT};
  const std::vector<Step> steps = {{"page 1", "", PAGE_PROMPT},
                                   {"asked again", "x\r", ""},
                                   {"asked again, scrolling", "x\r", ""},
                                   {"and again", "x\r", ""}};
  const std::vector<Lines> expected = {page, page + again, page + again + again,
                                       page + again + again + again};
  const std::vector<Session> runs = run_concurrently<Session>(
      std::size(tall), [&](size_t i) { return run_steps(tall[i], {"info"}, steps); });
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(label(tall[i]));
    ASSERT_EQ(runs[i].problem, "");
    ASSERT_EQ(runs[i].answers.size(), steps.size());
    for (size_t s = 0; s < steps.size(); ++s) {
      SCOPED_TRACE(steps[s].what);
      const Answer& a = runs[i].answers[s];
      Lines shown = lines_on_screen(expected[s], SCREEN_ROWS);
      shown.resize(static_cast<size_t>(tall[i].rows), "");
      EXPECT_TRUE(same_rows(a.rows, shown));
      if (s > 0) {
        EXPECT_EQ(a.bytes.find("r\x1b"), std::string::npos)
            << "a scroll region: " << escaped(a.bytes);
        EXPECT_LE(a.bytes.size(), SCROLL_MOST) << escaped(a.bytes);
      }
    }
  }
}

TEST(FrameSizes, LeavingSendsTheResetAndTheCursorShowOnce) {
  const std::vector<Session> runs = run_concurrently<Session>(std::size(TERMINALS), [](size_t i) {
    return run_steps(TERMINALS[i], {"setup"},
                     {{"title", "", TITLE_PROMPT},
                      {"menu", "\r", RESPONSE_ROW},
                      {"exit question", "8\r", "Did you remember"},
                      {"leaving", "y\r", "", {}, 0, true}});
  });
  for (size_t i = 0; i < runs.size(); ++i) {
    const Terminal& t = TERMINALS[i];
    SCOPED_TRACE(label(t));
    ASSERT_EQ(runs[i].problem, "");
    ASSERT_EQ(runs[i].answers.size(), 4u);
    EXPECT_EQ(runs[i].exit.status, SETUP_EXIT_STATUS);
    ASSERT_TRUE(terminfo::load(t.term, STDOUT_FILENO));
    const TerminalCaps caps = terminfo::caps_for_speed(B38400);
    const std::string& leaving = runs[i].answers.back().bytes;
    // The exit question hides the cursor; leaving shows it once.
    if (!caps.civis.empty()) {
      EXPECT_EQ(occurrences(leaving, caps.cnorm), 1u) << escaped(leaving);
    }
    EXPECT_LE(occurrences(leaving, caps.sgr0), 1u) << escaped(leaving);
    EXPECT_TRUE(same_rows(runs[i].answers.back().rows, std::vector<std::string>(t.rows, "")));
  }
}

}  // namespace
