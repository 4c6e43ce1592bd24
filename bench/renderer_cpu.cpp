// renderer_cpu: the CPU a frame costs, dialward's cell renderer beside ncurses drawing the same
// screens, each kind of frame on its own.
//
// usage: renderer_cpu [RUNS [KIND [dialward]]]   (KIND "session": the scripted session alone)
//        renderer_cpu digest TERM...
//
// For each terminal type and size, and each kind of frame (nothing changed, one field edited,
// a one-line scroll, the menu to an editor, the title to the menu, from scratch), both draw the
// screen before it untimed, then the frame is timed on the thread's CPU clock: dialward's
// render() and the write of its bytes, against ncurses' doupdate(), which writes its own. Both
// write to /dev/null, so what is timed is the drawing and the system call, not the terminal.
// RUNS runs of each (400 unless given), dialward's and ncurses' in turns; the medians in
// microseconds and their ratio are printed as a Markdown table. Then a whole scripted setup
// session, all its frames and the hand-back, timed together. KIND: that kind of frame alone;
// "dialward": without ncurses, for a profiler.
//
// digest: no timing; for each terminal named, a hash of every byte dialward writes for each
// kind of frame and the session, at 80x25, 80x24, 132x43 and 300x100, one line per terminal
// and size. A change meant to make the drawing cheaper and leave its bytes as they are is run
// over every description before and after, and the two outputs compared.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "dialward_text.h"
#include "harness/setup_screens.h"
#include "terminal/cp437.h"
#include "terminal/renderer.h"
#include "terminal/screen.h"
#include "terminal/terminfo.h"

// After dialward's own headers, whose names curses' macros would take.
#define NCURSES_NOMACROS 1
#include <curses.h>
#include <term.h>
// Capability names term.h makes macros of, which are dialward's member functions too.
#undef cursor_visible
#undef set_window

namespace {

using namespace setup_screens;

double cpu_us() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// ---- dialward ---------------------------------------------------------------------------

double dialward_frame(const CellRenderer& ready, const Screen& after, bool from_scratch, int out) {
  CellRenderer r = ready;
  if (from_scratch) r.invalidate();
  Frame frame;
  const double start = cpu_us();
  r.render(frame, after, 0);
  if (write(out, frame.bytes().data(), frame.size()) < 0) std::abort();
  return cpu_us() - start;
}

// The whole session from a terminal in an unknown state, the hand-back included.
double dialward_session(const CellRenderer& ready, const std::vector<Screen>& screens, int out) {
  CellRenderer r = ready;
  r.invalidate();
  double total = 0;
  for (size_t i = 0; i < screens.size(); ++i) {
    Frame frame;
    const double start = cpu_us();
    r.render(frame, screens[i], 0, i + 1 == screens.size());
    if (i + 1 == screens.size()) r.hand_back(frame);
    if (write(out, frame.bytes().data(), frame.size()) < 0) std::abort();
    total += cpu_us() - start;
  }
  return total;
}

// ---- ncurses ----------------------------------------------------------------------------

// PC colour numbers as curses pairs: pair 1 + attribute byte & 0x7F.
void ncurses_screen(const Screen& s) {
  for (int r = 0; r < Screen::ROWS; ++r) {
    for (int c = 0; c < s.cols(); ++c) {
      const Cell& cell = s.at(r, c);
      const int fg = cell.attr & 0x0F, bg = (cell.attr >> 4) & 7;
      const bool plain = cell.attr & (ATTR_DEFAULT_FG | ATTR_DEFAULT_BG);
      attr_t attr = plain ? A_NORMAL : COLOR_PAIR(1 + (fg & 7) + 8 * bg);
      if (!plain && (fg & 8)) attr |= A_BOLD;
      if (cell.attr & ATTR_BLINK) attr |= A_BLINK;
      const char ch = cell.ch >= 0x20 && cell.ch < 0x7f ? static_cast<char>(cell.ch) : '?';
      mvaddch(r, c, static_cast<chtype>(static_cast<unsigned char>(ch)) | attr);
    }
  }
  move(s.cursor_row(), s.cursor_col());
  curs_set(s.cursor_visible() ? 1 : 0);
}

double ncurses_frame(const Screen& before, const Screen& after, bool from_scratch) {
  ncurses_screen(before);
  refresh();
  if (from_scratch) clearok(curscr, TRUE);
  ncurses_screen(after);
  wnoutrefresh(stdscr);
  const double start = cpu_us();
  doupdate();
  return cpu_us() - start;
}

// ncurses draws the session's screens one refresh each, the first from scratch, and the
// last followed by endwin(); only doupdate() and endwin() are timed.
double ncurses_session(const std::vector<Screen>& screens) {
  double total = 0;
  for (size_t i = 0; i < screens.size(); ++i) {
    if (i == 0) clearok(curscr, TRUE);
    ncurses_screen(screens[i]);
    wnoutrefresh(stdscr);
    double start = cpu_us();
    doupdate();
    total += cpu_us() - start;
    if (i + 1 == screens.size()) {
      start = cpu_us();
      endwin();
      total += cpu_us() - start;
      refresh();
    }
  }
  return total;
}

struct Terminal {
  const char* term;
  int rows, cols;
};

uint64_t digest_of(uint64_t h, const std::string& bytes) {
  for (const unsigned char b : bytes) h = (h ^ b) * 1099511628211ULL;
  return h;
}

int digest(int argc, char** argv, const cp437::GlyphTable& glyphs, int devnull) {
  // The last: 80x25 with output modes that turn LF into CR LF and alter CR.
  static constexpr int SIZES[][2] = {{25, 80}, {24, 80}, {43, 132}, {100, 300}, {25, 80}};
  for (int i = 2; i < argc; ++i) {
    if (!terminfo::load(argv[i], devnull)) continue;
    const TerminalCaps caps = terminfo::caps_for_speed(B9600);
    if (!caps.cup) continue;  // drawn as plain lines instead
    for (const auto& size : SIZES) {
      const bool modes = &size == &SIZES[std::size(SIZES) - 1];
      const Drawn drawn_here = drawn(caps, glyphs, size[0], size[1], {modes, modes});
      uint64_t h = 1469598103934665603ULL;
      for (const auto& [before, frame] : drawn_here.kinds)
        h = digest_of(digest_of(h, before), frame);
      h = digest_of(h, drawn_here.session);
      std::printf("%s %dx%d%s %016llx\n", argv[i], size[1], size[0], modes ? " modes" : "",
                  static_cast<unsigned long long>(h));
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "digest") {
    setlocale(LC_ALL, "C.UTF-8");
    return digest(argc, argv, cp437::glyphs_for_locale(), open("/dev/null", O_WRONLY));
  }
  const int runs = argc > 1 ? std::atoi(argv[1]) : 400;
  const std::string only = argc > 2 ? argv[2] : "";
  const bool peer = argc <= 3;
  setlocale(LC_ALL, "C.UTF-8");
  const cp437::GlyphTable glyphs = cp437::glyphs_for_locale();
  const int devnull = open("/dev/null", O_WRONLY);
  const Terminal terminals[] = {{"xterm-256color", 25, 80},
                                {"vt100", 25, 80},
                                {"xterm-256color", 100, 300},
                                {"vt100", 100, 300}};
  std::printf("| Terminal | Frame | dialward us | ncurses us | ratio |\n|---|---|---|---|---|\n");
  for (const Terminal& t : terminals) {
    if (!terminfo::load(t.term, devnull)) return 2;
    const TerminalCaps caps = terminfo::caps_for_speed(B38400);
    del_curterm(cur_term);
    cur_term = nullptr;
    setenv("LINES", std::to_string(t.rows).c_str(), 1);
    setenv("COLUMNS", std::to_string(t.cols).c_str(), 1);
    FILE* out = fopen("/dev/null", "w");
    FILE* in = fopen("/dev/null", "r");
    SCREEN* sp = newterm(t.term, out, in);
    if (!sp) return 2;
    start_color();
    use_default_colors();
    for (int bg = 0; bg < 8; ++bg) {
      for (int fg = 0; fg < 8; ++fg)
        init_pair(static_cast<short>(1 + fg + 8 * bg), static_cast<short>(fg),
                  static_cast<short>(bg));
    }
    idlok(stdscr, TRUE);
    scrollok(stdscr, FALSE);
    double total_d = 0, total_n = 0;
    for (const Kind& k : kinds()) {
      if (!only.empty() && only != k.name) continue;
      Screen before, after;
      k.before(before);
      k.after(after);
      CellRenderer ready(caps, glyphs);
      ready.set_window(t.rows, t.cols);
      // As in a run, the controls the frame asks for have been asked for before.
      Frame first;
      ready.render(first, before, 0);
      ready.render(first, after, 0);
      ready.render(first, before, 0);
      std::vector<double> d, n;
      for (int i = 0; i < runs; ++i) {
        d.push_back(dialward_frame(ready, after, k.from_scratch, devnull));
        n.push_back(peer ? ncurses_frame(before, after, k.from_scratch) : 1);
      }
      const double md = median(d), mn = median(n);
      total_d += md;
      total_n += mn;
      std::printf("| %s %dx%d | %s | %.1f | %.1f | %.2fx |\n", t.term, t.cols, t.rows, k.name, md,
                  mn, md / mn);
    }
    if (total_n > 0) {
      std::printf("| %s %dx%d | all six | %.1f | %.1f | %.2fx |\n", t.term, t.cols, t.rows, total_d,
                  total_n, total_d / total_n);
    }
    if (only.empty() || only == "session") {
      const std::vector<Screen> screens = session();
      CellRenderer ready(caps, glyphs);
      ready.set_window(t.rows, t.cols);
      Frame first;
      for (const Screen& s : screens) ready.render(first, s, 0);
      std::vector<double> d, n;
      for (int i = 0; i < runs; ++i) {
        d.push_back(dialward_session(ready, screens, devnull));
        n.push_back(peer ? ncurses_session(screens) : 1);
      }
      const double md = median(d), mn = median(n);
      std::printf("| %s %dx%d | setup session (%zu frames) | %.1f | %.1f | %.2fx |\n", t.term,
                  t.cols, t.rows, screens.size(), md, mn, md / mn);
    }
    endwin();
    delscreen(sp);
    fclose(out);
    fclose(in);
  }
  return 0;
}
