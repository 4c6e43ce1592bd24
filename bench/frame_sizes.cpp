// Section 3c: dialward's frames against ncurses' for the same screens.
//
// dialward runs sessions of setup, info and the command summary on a pseudo-terminal of each
// terminal type, keys sent so that each step draws one frame; after each step the bytes it
// wrote and the screen libvterm shows are kept. ncurses_frames then draws the same sequence
// of screens with ncurses, one refresh each, on a terminal of the same type and size, and
// reports what each refresh sent. Its bytes are fed to libvterm as well: the comparison holds
// only where ncurses drew the very screens dialward drew.
//
// The fewest-moves figure is an estimate of the least any program could send for a screen:
// the glyphs of the cells that changed (a run of one character at the terminal's rep where
// shorter), the end of a row made blank at the terminal's el where shorter than its blanks,
// each colour change at its shortest control, every cursor move at one byte, a scroll at one
// byte a line plus one, and the cursor's visibility at its control; on leaving, the reset of
// the colours if the last glyph was coloured and the cursor shown if it was hidden.
#include "frame_sizes.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "files.h"
#include "pty_process.h"
#include "table.h"
#include "temp_dir.h"
#include "terminal/terminfo.h"

using namespace std::chrono_literals;

namespace {

using Cells = std::vector<std::vector<PtyProcess::Cell>>;

struct Step {
  std::string name;
  std::string keys;
  std::string until;  // a text the screen shows once the step's frame is out; empty: none
  bool exits = false;
};

struct Session {
  const char* name;
  const char* word;  // dialward's argument, if any
  std::vector<Step> steps;
};

// What a step drew: dialward's bytes, then ncurses', and the screen after it.
struct Shot {
  std::string name;
  size_t bytes = 0, ncurses = 0, fewest = 0;
  Cells cells;
  std::pair<int, int> cursor;
  bool visible = true;
};

struct Terminal {
  const char* term;
  int rows, cols;
  std::string label() const {
    return std::string(term) + (rows == 25 && cols == 80
                                    ? ""
                                    : " " + std::to_string(cols) + "x" + std::to_string(rows));
  }
};

const std::vector<Terminal> TERMINALS = {{"xterm-256color", 25, 80},
                                         {"vt100", 25, 80},
                                         {"linux", 25, 80},
                                         {"screen-256color", 25, 80},
                                         {"vt100", 24, 80}};

std::vector<Session> sessions() {
  const std::string long_value = "ATDT" + std::string(76, '9');  // 80 characters
  return {
      {"setup",
       "setup",
       {{"title", "", "Please Press Enter"},
        {"menu", "\r", "Your response"},
        {"echo of a typed 9", "9", ""},
        {"unknown choice: menu again", "\r", ""},
        {"editor (choice 1)", "1\r", "Please Enter First Init"},
        {"value typed", "ATDT5551234", "ATDT5551234"},
        {"menu after the editor", "\r", "First String  : ATDT5551234"},
        {"editor (choice 2)", "2\r", "Please Enter Second Init"},
        {"80 characters typed", long_value, "9999"},
        {"menu with an 80-character row", "\r", "Your response"},
        {"exit question", "8\r", "Did you remember"},
        {"leaving", "y\r", "", true}}},
      {"setup, Ctrl-C",
       "setup",
       {{"title", "", "Please Press Enter"},
        {"menu", "\r", "Your response"},
        {"Ctrl-C at the menu (scrolls)", "\x03", "", true}}},
      {"info",
       "info",
       {{"page 1", "", "Please hit ENTER"},
        {"no Enter: prompt again", "x\r", ""},
        {"prompt again (scrolls)", "x\r", ""},
        {"page 2", "\r", "Page 2"},
        {"leaving", "\r", "", true}}},
      {"summary", "", {{"command summary", "", "return to dos"}, {"leaving", "\r", "", true}}},
  };
}

bool blank(const PtyProcess::Cell& c) {
  return c.text == " ";
}

// As the user sees them: a blank shows only its background.
bool looks_same(const PtyProcess::Cell& a, const PtyProcess::Cell& b) {
  if (a.text != b.text || a.bg != b.bg) return false;
  return blank(a) || (a.fg == b.fg && a.bold == b.bold && a.blink == b.blink);
}

// ---- the fewest-moves estimate ------------------------------------------------------------

struct Pen {
  int fg = -1, bg = -1;
  bool bold = false, blink = false;
  bool operator==(const Pen&) const = default;
};

Pen pen_of(const PtyProcess::Cell& c) {
  return {c.fg, c.bg, c.bold, c.blink};
}

std::vector<Shot> run_session(const std::string& dialward, const Session& session,
                              const Terminal& t) {
  TempDir dir;
  PtyProcess::Options options;
  options.argv = {dialward};
  if (*session.word) options.argv.push_back(session.word);
  options.cwd = dir.path();
  options.private_lock_dir = true;
  options.rows = t.rows;
  options.cols = t.cols;
  options.extra_env = {std::string("TERM=") + t.term};
  PtyProcess p(options);
  std::vector<Shot> shots;
  size_t before = 0;
  for (const Step& step : session.steps) {
    if (!step.keys.empty()) p.send(step.keys);
    if (step.exits) {
      p.wait_exit();
    } else {
      if (!step.until.empty() && !p.wait_for_text(step.until)) {
        throw std::runtime_error("frame sizes: no \"" + step.until + "\" on " + t.label());
      }
      // The frame has begun, and then it has ended.
      for (int i = 0; i < 200 && p.raw_output().size() == before; ++i) {
        std::this_thread::sleep_for(10ms);
      }
      p.wait_for_output_quiet(250ms);
    }
    if (getenv("BENCH_DUMP")) {
      std::fprintf(stderr, "--- %s %s\n%s\n", t.label().c_str(), step.name.c_str(),
                   escaped(p.raw_output().substr(before)).c_str());
    }
    Shot shot;
    shot.name = std::string(session.name) + ": " + step.name;
    const std::string raw = p.raw_output();
    shot.bytes = raw.size() - before;
    before = raw.size();
    shot.cells = p.cells();
    shot.cursor = p.cursor();
    shot.visible = p.cursor_visible();
    shots.push_back(shot);
  }
  return shots;
}

std::string hex(const std::string& bytes) {
  static const char* DIGITS = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += DIGITS[b >> 4];
    out += DIGITS[b & 15];
  }
  return out;
}

// The screens for ncurses, each blank as a program writing the text would have it: between
// two glyphs alike, in their look (a space between words); elsewhere plain. How a blank looks
// otherwise is not seen, and ncurses would change its attributes for every one.
std::string shots_file(const std::vector<Shot>& shots, const Terminal& t) {
  std::string text = "size " + std::to_string(t.rows) + " " + std::to_string(t.cols) + "\n";
  for (size_t i = 0; i < shots.size(); ++i) {
    text += "screen " + std::to_string(i) + "\n";
    for (const auto& row : shots[i].cells) {
      const PtyProcess::Cell* left = nullptr;
      for (size_t c = 0; c < row.size(); ++c) {
        PtyProcess::Cell cell = row[c];
        if (blank(cell)) {
          const auto right = std::find_if(row.begin() + static_cast<long>(c), row.end(),
                                          [](const auto& other) { return !blank(other); });
          const bool between = left && right != row.end() && left->bg == cell.bg &&
                               right->bg == cell.bg && pen_of(*left) == pen_of(*right);
          cell.fg = between ? left->fg : -1;
          cell.bold = between && left->bold;
          cell.blink = between && left->blink;
        } else {
          left = &row[c];
        }
        const int flags = (cell.bold ? 1 : 0) | (cell.blink ? 2 : 0);
        text += std::to_string(cell.fg) + "," + std::to_string(cell.bg) + "," +
                std::to_string(flags) + "," + hex(cell.text.empty() ? " " : cell.text) + " ";
      }
      text += "\n";
    }
    text += "cursor " + std::to_string(shots[i].cursor.first) + " " +
            std::to_string(shots[i].cursor.second) + " " + (shots[i].visible ? "1" : "0") + "\n";
  }
  return text;
}

// ncurses' bytes for each shot; false when ncurses drew something else.
bool ncurses_bytes(const std::string& program, std::vector<Shot>& shots, const Terminal& t,
                   bool has_civis, std::string& problem) {
  TempDir dir;
  dir.write_file("shots", shots_file(shots, t));
  const std::string command = "'" + program + "' " + t.term + " '" + dir.file_path("shots") +
                              "' '" + dir.file_path("out") + "' >&2";
  if (std::system(command.c_str()) != 0) {
    problem = "ncurses_frames failed";
    return false;
  }
  const std::string out = dir.read_file("out");
  Emulator screen(t.rows, t.cols);
  size_t at = 0;
  for (size_t i = 0; i < shots.size(); ++i) {
    const size_t space = out.find(' ', at), end = out.find('\n', at);
    if (space == std::string::npos || end == std::string::npos) {
      problem = "ncurses_frames wrote too little";
      return false;
    }
    const size_t n = std::stoul(out.substr(space + 1, end - space - 1));
    const std::string bytes = out.substr(end + 1, n);
    at = end + 1 + n;
    shots[i].ncurses = bytes.size();
    if (getenv("BENCH_DUMP")) {
      std::fprintf(stderr, "--- ncurses %s %s\n%s\n", t.label().c_str(), shots[i].name.c_str(),
                   escaped(bytes).c_str());
    }
    screen.feed(bytes);
    for (int r = 0; r < t.rows; ++r) {
      for (int c = 0; c < t.cols; ++c) {
        if (!looks_same(screen.cell(r, c), shots[i].cells[r][c])) {
          problem = shots[i].name + ": ncurses drew row " + std::to_string(r) + " column " +
                    std::to_string(c) + " otherwise";
          return false;
        }
      }
    }
    // The last one ends with ncurses' own hand-back, which moves the cursor.
    if (i + 1 < shots.size() && (screen.cursor() != shots[i].cursor ||
                                 (has_civis && screen.cursor_visible() != shots[i].visible))) {
      problem = shots[i].name + ": ncurses left the cursor otherwise";
      return false;
    }
  }
  return true;
}

// The shortest control that changes the pen, as the renderer's own choice is made.
size_t pen_cost(const Pen& from, const Pen& to, const TerminalCaps& caps) {
  if (from == to) return 0;
  auto colour = [&](const TerminalCaps::Counted& f, int n) {
    return n >= 0 && f ? f(n).size() : 0;
  };
  const size_t full = caps.sgr0.size() + (to.bold ? caps.bold.size() : 0) +
                      (to.blink ? caps.blink.size() : 0) + colour(caps.setaf, to.fg) +
                      colour(caps.setab, to.bg);
  if ((from.bold && !to.bold) || (from.blink && !to.blink) || (from.fg >= 0 && to.fg < 0) ||
      (from.bg >= 0 && to.bg < 0)) {
    return full;
  }
  const size_t added = (to.bold && !from.bold ? caps.bold.size() : 0) +
                       (to.blink && !from.blink ? caps.blink.size() : 0) +
                       (to.fg != from.fg ? colour(caps.setaf, to.fg) : 0) +
                       (to.bg != from.bg ? colour(caps.setab, to.bg) : 0);
  return std::min(full, added);
}

size_t fewest_without_scroll(const Cells& before, const Shot& next, const TerminalCaps& caps) {
  const int rows = static_cast<int>(next.cells.size());
  const int cols = static_cast<int>(next.cells[0].size());
  size_t cost = 0;
  Pen pen;
  std::pair<int, int> cursor{-1, -1};
  for (int r = 0; r < rows; ++r) {
    const auto& want = next.cells[r];
    const auto& had = before[r];
    int tail = cols;
    while (tail > 0 && blank(want[tail - 1]) && want[tail - 1].bg < 0) --tail;
    int c = 0;
    while (c < cols) {
      if (looks_same(want[c], had[c])) {
        ++c;
        continue;
      }
      if (cursor != std::make_pair(r, c)) ++cost;
      if (c >= tail) {
        int changed = 0;
        for (int i = c; i < cols; ++i) changed = looks_same(want[i], had[i]) ? changed : i - c + 1;
        cost += std::min(static_cast<size_t>(changed), caps.el.empty() ? SIZE_MAX : caps.el.size());
        cursor = {r, c + changed};
        break;
      }
      for (; c < tail && !looks_same(want[c], had[c]); ++c) {
        if (!blank(want[c]) || want[c].bg != pen.bg) {
          const Pen to =
              blank(want[c]) ? Pen{pen.fg, want[c].bg, pen.bold, pen.blink} : pen_of(want[c]);
          cost += pen_cost(pen, to, caps);
          pen = to;
        }
        int n = 1;
        while (c + n < tail && want[c + n].text == want[c].text && looks_same(want[c + n], want[c]))
          ++n;
        const std::string& text = want[c].text;
        if (n > 1 && caps.rep && text.size() == 1 && text[0] >= 0x20 && text[0] < 0x7f) {
          const size_t repeated = caps.rep(text[0], n).size();
          if (repeated > 0 && repeated < static_cast<size_t>(n)) {
            cost += repeated;
            c += n - 1;
            continue;
          }
        }
        cost += text.size();
      }
      cursor = {r, c};
    }
  }
  if (cursor != next.cursor) ++cost;
  return cost;
}

size_t fewest_moves(const Cells* prev, bool was_visible, const Shot& next, const TerminalCaps& caps,
                    bool leaving) {
  const int rows = static_cast<int>(next.cells.size());
  const int cols = static_cast<int>(next.cells[0].size());
  const PtyProcess::Cell nothing{" ", -1, -1, false, false};
  Cells before = prev ? *prev : Cells(rows, std::vector<PtyProcess::Cell>(cols, nothing));
  size_t cost = prev ? 0 : caps.clear.size();
  size_t best = fewest_without_scroll(before, next, caps);
  // The terminal's scroll, where that keeps rows: one byte a line, and one to get there.
  for (int k = 1; k < rows && prev; ++k) {
    Cells scrolled(before.begin() + k, before.end());
    scrolled.resize(rows, std::vector<PtyProcess::Cell>(cols, nothing));
    best = std::min(best, static_cast<size_t>(k + 1) + fewest_without_scroll(scrolled, next, caps));
  }
  cost += best;
  if (leaving) {
    // The hand-back: the cursor shown if it was hidden, the colours reset if the last glyph
    // drawn (the last one on the screen) was in colour.
    if (!was_visible) cost += caps.cnorm.size();
    for (int r = rows - 1; r >= 0 && prev; --r) {
      const auto& row = (*prev)[r];
      const auto last =
          std::find_if(row.rbegin(), row.rend(), [](const auto& c) { return !blank(c); });
      if (last == row.rend()) continue;
      if (!(pen_of(*last) == Pen{})) cost += caps.sgr0.size();
      break;
    }
  } else if (next.visible != was_visible) {
    cost += (next.visible ? caps.cnorm : caps.civis).size();
  }
  return cost;
}

void report(const Terminal& t, const std::vector<Shot>& shots, std::string& markdown_total) {
  size_t bytes = 0, ncurses = 0, fewest = 0;
  for (const Shot& s : shots) {
    bytes += s.bytes;
    ncurses += s.ncurses;
    fewest += s.fewest;
    const double to_ncurses = static_cast<double>(s.bytes) / static_cast<double>(s.ncurses);
    const double to_fewest =
        static_cast<double>(s.bytes) / static_cast<double>(std::max<size_t>(s.fewest, 1));
    target(t.label() + ", " + s.name,
           fmt("%.0f / %.0f B %.2fx", static_cast<double>(s.bytes), static_cast<double>(s.ncurses),
               to_ncurses) +
               fmt(", %.2fx", to_fewest),
           s.bytes <= s.ncurses);
  }
  row(t.label() + ", all screens: dialward / ncurses / fewest moves",
      fmt("%.0f / %.0f / %.0f B", static_cast<double>(bytes), static_cast<double>(ncurses),
          static_cast<double>(fewest)) +
          fmt(" (%.2fx, %.2fx)", static_cast<double>(bytes) / static_cast<double>(ncurses),
              static_cast<double>(bytes) / static_cast<double>(fewest)));
  markdown_total += fmt(" %.0f / %.0f / %.0f |", static_cast<double>(bytes),
                        static_cast<double>(ncurses), static_cast<double>(fewest));
}

}  // namespace

void measure_frame_sizes(const std::string& dialward, const std::string& ncurses_frames) {
  section(
      "3c. Frames against ncurses: bytes of each screen, dialward / ncurses (ratio), and "
      "dialward against the fewest moves");
  if (ncurses_frames.empty()) {
    row("ncurses", "not found when built: no comparison");
    return;
  }
  // Rows of the Markdown table in BENCHMARKS.md: one per screen, a column per terminal.
  std::vector<std::string> names;
  std::map<std::string, std::string> markdown;
  std::string totals = "| all screens |";
  for (const Terminal& t : TERMINALS) {
    if (!terminfo::load(t.term, STDOUT_FILENO)) {
      target(t.label(), "no terminfo entry", false);
      continue;
    }
    const TerminalCaps caps = terminfo::caps_for_speed(B38400);
    std::vector<Shot> all;
    for (const Session& session : sessions()) {
      std::vector<Shot> shots = run_session(dialward, session, t);
      std::string problem;
      if (!ncurses_bytes(ncurses_frames, shots, t, !caps.civis.empty(), problem)) {
        target(t.label() + ", " + shots.front().name, problem, false);
        continue;
      }
      for (size_t i = 0; i < shots.size(); ++i) {
        shots[i].fewest =
            fewest_moves(i ? &shots[i - 1].cells : nullptr, i ? shots[i - 1].visible : true,
                         shots[i], caps, i + 1 == shots.size());
      }
      all.insert(all.end(), shots.begin(), shots.end());
    }
    report(t, all, totals);
    for (const Shot& s : all) {
      if (!markdown.count(s.name)) names.push_back(s.name);
      markdown[s.name] +=
          fmt(" %.0f / %.0f = %.2f", static_cast<double>(s.bytes), static_cast<double>(s.ncurses),
              static_cast<double>(s.bytes) / static_cast<double>(s.ncurses)) +
          fmt(" (%.2f) |",
              static_cast<double>(s.bytes) / static_cast<double>(std::max<size_t>(s.fewest, 1)));
    }
  }
  std::printf(
      "\n  Markdown: screen | dialward / ncurses = ratio (dialward / fewest moves), per "
      "terminal\n");
  std::printf("  | Screen |");
  for (const Terminal& t : TERMINALS) std::printf(" %s |", t.label().c_str());
  std::printf("\n  |---|");
  for (size_t i = 0; i < TERMINALS.size(); ++i) std::printf("---|");
  std::printf("\n");
  for (const std::string& name : names)
    std::printf("  | %s |%s\n", name.c_str(), markdown[name].c_str());
  std::printf("  %s\n", totals.c_str());
}
