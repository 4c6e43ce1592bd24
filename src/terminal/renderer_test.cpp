// The cell renderer, round trip: the screen model is rendered with a real terminal's
// capabilities, the bytes are fed to a terminal emulator, and every cell the emulator shows
// must be the model's, in the colours that terminal can show. Named cases, a step each.
#include "terminal/renderer.h"

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "harness/emulator.h"
#include "harness/render_check.h"
#include "terminal/terminfo.h"

namespace {

// Loads the terminal's description and takes its capabilities for 38400 baud, the speed any delays
// are worked out for. A description that is not installed throws, and since the round trip runs
// its cases in one loop, that ends the cases after it too.
TerminalCaps caps_of(const char* term) {
  if (!terminfo::load(term, STDOUT_FILENO)) throw std::runtime_error(term);
  return terminfo::caps_for_speed(B38400);
}

// The table is built from whatever locale is in force at the call, so UTF-8 is set just for that
// and the earlier locale put back. The old name is copied into a string because the next setlocale
// may overwrite the storage its result points to.
cp437::GlyphTable utf8_glyphs() {
  const std::string old = setlocale(LC_CTYPE, nullptr);
  setlocale(LC_CTYPE, "C.UTF-8");
  cp437::GlyphTable glyphs = cp437::glyphs_for_locale();
  setlocale(LC_CTYPE, old.c_str());
  return glyphs;
}

// A step changes the Screen the steps before it left, so its frame is a difference from the last
// one and the order of steps matters. A size unlike the previous step's resizes the terminal
// first; a limit of 0 is not checked.
struct Step {
  const char* what;
  std::function<void(Screen&)> change;
  int rows = 25, cols = 80;  // the terminal's size for this step
  size_t most = 0;           // the frame is at most this many bytes on the line, when set
};

// adjust edits the capabilities before the renderer is made. The modes are given as lf_returns,
// then cr_altered, so {true, false} is a terminal whose LF goes out as CR LF.
struct RenderCase {
  const char* name;
  const char* term;
  std::vector<Step> steps;
  std::function<void(TerminalCaps&)> adjust = nullptr;  // a capability taken away, say
  CellRenderer::LineModes modes = {};                   // what the output modes do to CR, LF
};

// Escape as \e, for a failure message.
std::string visible(const std::string& bytes) {
  std::string text;
  for (char ch : bytes) text += ch == '\x1b' ? std::string("\\e") : std::string(1, ch);
  return text;
}

// Renders each step into the emulator and compares the window it shows with the model.
void run_case(const RenderCase& c) {
  TerminalCaps caps = caps_of(c.term);
  // This has to come before the renderer is constructed: it takes its capabilities by value, so a
  // later change would not reach it.
  if (c.adjust) c.adjust(caps);
  const cp437::GlyphTable glyphs = utf8_glyphs();
  CellRenderer renderer(caps, glyphs);
  renderer.set_line_modes(c.modes);
  Screen screen;
  Emulator emulator(c.steps.front().rows, c.steps.front().cols);
  renderer.set_window(emulator.rows(), emulator.cols());
  for (const Step& step : c.steps) {
    SCOPED_TRACE(step.what);
    // Both sides must learn the new size, and before the frame is made. set_window also makes the
    // next frame a full redraw, so a byte limit on a step that resizes would measure a repaint.
    if (step.rows != emulator.rows() || step.cols != emulator.cols()) {
      emulator.resize(step.rows, step.cols);
      renderer.set_window(step.rows, step.cols);
    }
    step.change(screen);
    Frame frame;
    // Nothing is behind, as the emulator takes each frame whole, so the returned Start does not
    // matter here. The frame is new for each step, so its bytes are that step's alone.
    renderer.render(frame, screen, 0);
    // The emulator gets the bytes as the output modes would pass them on, and the limit counts
    // those: an LF that becomes CR LF counts as two.
    const std::string line = on_the_line(frame.bytes(), c.modes);
    emulator.feed(line);
    // Terminfo writes a delay as $<ms>. By now each must have become pad characters or nothing,
    // since a terminal would print the mark as text.
    EXPECT_EQ(frame.bytes().find("$<"), std::string::npos) << "a padding mark went out";
    if (step.most) {
      EXPECT_LE(line.size(), step.most) << visible(line);
    }

    // A mismatch ends this case at once: the next frame is only a difference, so it would start
    // from a wrong picture and fail for no reason of its own. The other cases still run.
    ASSERT_EQ("", window_difference(emulator, screen, caps, glyphs));
  }
}

// The last row gets its new_line as well, so the cursor ends on the row below the text. On an
// empty screen 24 rows put it on the 25th without scrolling, and one row more scrolls.
void write_rows(Screen& s, const std::vector<std::string>& rows) {
  for (const std::string& row : rows) {
    s.write(row);
    s.new_line();
  }
}

// The cases below change these rows by index: 1 is the title, 3 the border of 37 stars, 4 and 5
// the settings. \x82 is one cell in the model but two bytes in UTF-8.
std::vector<std::string> menu() {
  return {"",
          "                      Main Menu",
          "",
          std::string(37, '*'),
          "**First String  : AT&F\x82",
          "**Com Port      : Com2",
          "",
          "      8 - Exit to Dos"};
}

// The title as init draws it: light red in 40 columns.
void title(Screen& s) {
  s.set_mode(TextMode::TEXT_MODE_40);
  s.set_color(12);
  s.hide_cursor();
  write_rows(s, {"", "", "               D I A L ", "", "        I N I T I L A Z A T I O N"});
}

void config_error(Screen& s) {
  s.clear();
  s.set_mode(TextMode::TEXT_MODE_80);
  // 140 is 128 + 12: the blink bit on top of the light red the title uses.
  s.set_color(140);
  write_rows(
      s, {"Error in Configuration file.  Please run DIALWARD SETUP", "", "Modem NOT initilized"});
}

// Every glyph there is, in every attribute, over the whole screen.
void every_glyph(Screen& s) {
  s.clear();
  // 25 x 80 - 1 is 1999 cells, all but the last. The glyph changes with each cell and the colour
  // every 7, so the 256 attributes take 1792 cells and the remaining 207 use attributes 0 to 29
  // again.
  for (int i = 0; i < Screen::ROWS * Screen::MAX_COLS - 1; ++i) {
    s.set_color((i / 7) % 256);
    s.put_glyph(static_cast<uint8_t>(i % 256));
  }
}

// A row of 79 characters, then one of two: the rest of the row must be blank again.
std::vector<Step> shortened_row() {
  return {{"a long row", [](Screen& s) { write_rows(s, {std::string(79, 'x')}); }},
          {"a short one", [](Screen& s) {
             // The clear itself is not sent. Only the model as it stands at the render is compared
             // with what was drawn, so this frame has to keep "x", change the second cell to "y"
             // and blank the 77 cells after it.
             s.clear();
             write_rows(s, {"xy"});
           }}};
}

// Rows "row 1" to "row 24" and the cursor on the 25th: the screen is full.
void full_screen(Screen& s) {
  for (int r = 1; r <= 24; ++r) write_rows(s, {"row " + std::to_string(r)});
}

// The screen's rows moved up by some lines, as written text scrolls them, after a full one.
std::vector<Step> scrolled(int lines, int rows = 25, size_t most = 24) {
  // Both steps have the same size, or the second would be a full redraw. The limit of 24 bytes
  // proves the scroll: after one line, 23 rows have a changed number, and a glyph and a move for
  // each would already take 46 bytes.
  return {{"full", full_screen, rows, 80},
          {"scrolled",
           [lines](Screen& s) {
             for (int i = 0; i < lines; ++i) write_rows(s, {"new " + std::to_string(i)});
           },
           rows, 80, most}};
}

TEST(CellRenderer, RoundTrip) {
  const std::vector<RenderCase> cases = {
      {"the menu, then a change in the middle of a row (unchanged cells rewritten, not blanked)",
       "xterm-256color",
       {{"menu", [](Screen& s) { write_rows(s, menu()); }},
        {"two letters",
         [](Screen& s) {
           s.clear();
           std::vector<std::string> rows = menu();
           rows[1] = "                      Main Mxnu";
           rows[4] = "**First String  : ATxF\x82";
           // Columns 19 and 21 change and the "m" at 20 does not. Writing that "m" again is one
           // byte, where a step right on this terminal (\e[C) is three.
           rows[5] = "**Com Port      : Cxm3";  // the cells between are rewritten
           write_rows(s, rows);
         }}}},
      {"trailing blanks erased", "xterm-256color", shortened_row()},
      {"most of the screen changed: a frame from a cleared screen",
       "xterm-256color",
       {{"every glyph", every_glyph},
        {"the menu",
         [](Screen& s) {
           // every_glyph leaves its last attribute, 29, in force, so the plain colour is set again
           // before the menu is written.
           s.set_color(7);
           s.clear();
           write_rows(s, menu());
         }}}},
      {"title and error on 16 colours",
       "xterm-256color",
       {{"title", title}, {"configuration error", config_error}}},
      {"title and error on 8 colours: red and bold",
       "xterm-color",
       {{"title", title}, {"configuration error", config_error}}},
      {"title and error on the Linux console",
       "linux",
       {{"title", title}, {"configuration error", config_error}}},
      {"title and error on a vt100: no colours, blink kept",
       "vt100",
       {{"title", title}, {"configuration error", config_error}}},
      {"every glyph and attribute", "xterm-256color", {{"every glyph", every_glyph}}},
      {"every glyph on 8 colours", "xterm-color", {{"every glyph", every_glyph}}},
      {"40 columns at the left",
       "screen",
       {{"menu in 80", [](Screen& s) { write_rows(s, {std::string(80, 'm')}); }},
        {"title in 40", title}}},
      {"80x24: the window holding the cursor",
       "xterm-256color",
       {{"menu down to row 25",
         [](Screen& s) {
           // The cursor ends on row 25 of the model, so the 24-row terminal must show rows 2 to
           // 25, with the "12" on its bottom row.
           for (int r = 1; r <= 24; ++r) write_rows(s, {"row " + std::to_string(r)});
           s.write("12");
         },
         24, 80},
        {"back to the top",
         [](Screen& s) {
           s.clear();
           write_rows(s, {"editor"});
         },
         24, 80}}},
      {"60 columns: clipped, never wrapped",
       "xterm-256color",
       {{"long rows",
         [](Screen& s) {
           write_rows(s, {std::string(80, 'a'), std::string(70, 'b'), "c"});
         },
         25, 60}}},
      {"a resize repaints the new window",
       "xterm-256color",
       {{"at 25 rows",
         [](Screen& s) {
           // The next two steps leave the model alone, so only the size makes them draw. With the
           // cursor on row 25, the 24-row window starts at the model's second row, and at 25 rows
           // the first must come back.
           for (int r = 1; r <= 24; ++r) write_rows(s, {"row " + std::to_string(r)});
         }},
        {"at 24", [](Screen&) {}, 24, 80},
        {"at 25 again", [](Screen&) {}, 25, 80}}},
      {"tiny windows",
       "xterm-256color",
       {{"20x5", [](Screen& s) { write_rows(s, menu()); }, 5, 20},
        {"40x1", [](Screen& s) { s.write("and more"); }, 1, 40}}},
      {"no clear capability: every cell drawn",
       "xterm-256color",
       {{"menu", [](Screen& s) { write_rows(s, menu()); }}},
       [](TerminalCaps& caps) { caps.clear.clear(); }},
      {"no erase to the end of the line", "xterm-256color", shortened_row(),
       [](TerminalCaps& caps) { caps.el.clear(); }},
      {"no erase of characters: the row's end erased to the end of the line", "vt100",
       shortened_row()},
      {"a row of a full screen shortened: only its end erased",
       "vt100",
       {{"menu", [](Screen& s) { write_rows(s, menu()); }},
        {"the border short",
         [](Screen& s) {
           // 35 of the 37 stars must become blanks. Written as spaces they would break the limit
           // of 16 bytes, while erasing to the end of the line (\e[K) takes three.
           std::vector<std::string> rows = menu();
           rows[3] = "**";
           s.clear();
           write_rows(s, rows);
         },
         25, 80, 16}}},
      {"the last cell scrolls (auto margins, no delayed wrap): never drawn",
       "ansi",
       {{"every glyph", every_glyph}}},
      // The terminal's own scroll, where the rows moved: a few bytes, not a repaint.
      {"a line scrolled: the terminal scrolls", "xterm-256color", scrolled(1)},
      {"three lines scrolled", "xterm-256color", scrolled(3, 25, 40)},
      {"a line scrolled on a vt100, which pads", "vt100", scrolled(1)},
      {"a line scrolled on the Linux console", "linux", scrolled(1)},
      {"a line scrolled in screen", "screen-256color", scrolled(1)},
      {"a line scrolled, LF sent as CR LF", "xterm-256color", scrolled(1), nullptr, {true, false}},
      {"a line scrolled, CR sent as LF: no CR used",
       "xterm-256color",
       scrolled(1),
       nullptr,
       {false, true}},
      {"a line scrolled on 80x24", "vt100", scrolled(1, 24)},
      {"a line scrolled on a taller terminal: only the screen's rows", "xterm-256color",
       scrolled(1, 30, 40)},
      {"no scroll region on a taller terminal: a repaint, still right", "xterm-256color",
       scrolled(1, 30, 9999), [](TerminalCaps& caps) { caps.csr = nullptr; }},
      {"no scrolling at all: a repaint, still right", "xterm-256color", scrolled(2, 25, 9999),
       [](TerminalCaps& caps) {
         caps.ind.clear();
         caps.indn = nullptr;
       }},
      {"80x24: the window back up a row, the terminal scrolls down",
       "xterm-256color",
       {{"a wrapped row at the bottom",
         [](Screen& s) {
           // The cursor is on row 24 after these rows, and the 80 letters fill that row and wrap
           // it to row 25, which moves the window to rows 2 to 25. Taking the last glyph back
           // returns the cursor to row 24, so the window is rows 1 to 24 again and its contents
           // move down by one.
           for (int r = 1; r <= 23; ++r) write_rows(s, {"row " + std::to_string(r)});
           s.write(std::string(80, 'w'));
         },
         24, 80},
        {"its last glyph taken back", [](Screen& s) { s.erase_back(); }, 24, 80, 32}}},
      {"a run of one character repeated",
       "xterm-256color",
       {{"stars", [](Screen& s) { write_rows(s, {std::string(70, '*') + "x"}); }, 25, 80, 48}}},
      {"blanks in the middle of a row erased",
       "xterm-256color",
       {{"a long row", [](Screen& s) { write_rows(s, {std::string(60, 'a') + "b"}); }},
        {"its start blank",
         [](Screen& s) {
           // The "b" in column 60 is already right. The 60 blanks before it can be erased in place
           // with \e[60X, five bytes instead of 60.
           s.clear();
           write_rows(s, {std::string(60, ' ') + "b"});
         },
         25, 80, 16}}},
      {"the screen's blank end erased in one",
       "xterm-256color",
       {{"menu", [](Screen& s) { write_rows(s, menu()); }},
        {"one row left",
         [](Screen& s) {
           // The second row is the menu's own title, already on the terminal, so what is left is
           // erasing everything below it, which \e[J does in three bytes.
           s.clear();
           write_rows(s, {"", "                      Main Menu"});
         },
         25, 80, 16}}},
      {"a full row, then the next row's text after the wrap",
       "xterm-256color",
       {{"rows",
         [](Screen& s) {
           write_rows(s, {std::string(79, 'x') + "y", "z", "", "w"});
         }},
        {"changed",
         [](Screen& s) {
           // In the full row only column 78 changes, from "x" to "y"; the last column is "y" in
           // both. The rows after it get longer or go blank.
           s.clear();
           write_rows(s, {std::string(78, 'x') + "yy", "zz"});
         }}}},
      {"a narrow terminal: a glyph that wrapped onto its next row, then taken back",
       "xterm-256color",
       {{"wrapped", [](Screen& s) { s.write(std::string(81, 'y')); }, 20, 2},
        {"taken back", [](Screen& s) { s.erase_back(); }, 20, 2}}},
      {"colours where moving with them on is not safe",
       "xterm-256color",
       {{"title", title},
        {"configuration error", config_error},
        {"menu",
         [](Screen& s) {
           s.set_mode(TextMode::TEXT_MODE_80);
           write_rows(s, menu());
         }}},
       [](TerminalCaps& caps) { caps.msgr = false; }},
      {"no relative moves: absolute ones only",
       "xterm-256color",
       {{"menu", [](Screen& s) { write_rows(s, menu()); }},
        {"scrolled",
         [](Screen& s) {
           // The menu's 8 rows and these 3 fit on the screen, so the model does not scroll; the
           // text is drawn below the menu.
           write_rows(s, {"a", "b", "c"});
         }}},
       [](TerminalCaps& caps) {
         // An absent capability is an empty string, or a null function for one with parameters.
         // What remains for moving is cup.
         caps.cr = caps.cud1 = caps.cuu1 = caps.cub1 = caps.cuf1 = caps.home = "";
         caps.cud = caps.cuu = caps.cub = caps.cuf = caps.vpa = caps.hpa = nullptr;
       }},
  };
  for (const RenderCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " (" + c.term + ")");
    run_case(c);
  }
}

// A terminal description of the test's own, compiled with tic into a temporary directory.
class CompiledTerminfo {
 public:
  // Setting TERMINFO makes the next terminfo::load look in this directory, so the object must live
  // until the load is done. Without tic, or with a source it rejects, ok() is false and the caller
  // must not load.
  explicit CompiledTerminfo(const std::string& source) {
    // A writable array, since mkdtemp replaces the X's in place with the name it made.
    char dir[] = "/tmp/dialward-terminfo-XXXXXX";
    dir_ = mkdtemp(dir);
    const std::string file = dir_ + "/entry.src";
    FILE* f = std::fopen(file.c_str(), "w");
    std::fputs(source.c_str(), f);
    std::fclose(f);
    ok_ = std::system(("tic -x -o " + dir_ + " " + file + " 2>/dev/null").c_str()) == 0;
    setenv("TERMINFO", dir_.c_str(), 1);
  }
  ~CompiledTerminfo() {
    unsetenv("TERMINFO");
    std::system(("rm -rf " + dir_).c_str());
  }
  bool ok() const { return ok_; }

 private:
  std::string dir_;
  bool ok_ = false;
};

// A terminal that cannot position the cursor gets the text as it is written: line controls act,
// stored bytes are glyphs.
TEST(TeletypeRenderer, LineControlsActEverythingElseIsAGlyph) {
  // The feed records only while it is attached to the screen; rendering then reads it without
  // changing it, which is why it can be rendered twice below.
  Screen screen;
  TeletypeFeed feed;
  screen.set_teletype(&feed);
  screen.write("Main Menu");
  screen.new_line();
  screen.write("AB\x08X\x1b[2J");  // BS and ESC written are glyphs
  screen.new_line();
  // The typed CR shows as a note, and erase_back then takes it off the way a teletype does: BS, a
  // space over it, BS again. The last glyph therefore lands in column 0.
  screen.put_glyph('\r');  // typed, so a glyph
  screen.erase_back();
  screen.write("\x82");
  screen.set_teletype(nullptr);
  Frame out;
  render_teletype(out, feed, utf8_glyphs());
  EXPECT_EQ("Main Menu\r\nAB\xe2\x97\x98X\xe2\x86\x90[2J\r\n\xe2\x99\xaa\b \b\xc3\xa9",
            out.bytes());
  // Where the terminal's output modes add the CR, a line end is LF alone.
  Frame returning;
  render_teletype(returning, feed, utf8_glyphs(), true);
  EXPECT_EQ("Main Menu\nAB\xe2\x97\x98X\xe2\x86\x90[2J\n\xe2\x99\xaa\b \b\xc3\xa9",
            returning.bytes());
  // Nothing else there: the rest of the row after X is blank.
  Emulator emulator(25, 80);
  // Had ESC [2J gone out as a control, it would have cleared the rows checked here.
  emulator.feed(out.bytes());
  EXPECT_EQ("Main Menu", emulator.row_raw(0).substr(0, 9));
  std::string row = emulator.row_raw(1);
  EXPECT_EQ("AB\xe2\x97\x98X\xe2\x86\x90[2J", row.erase(row.find_last_not_of(' ') + 1));
  EXPECT_EQ("\xc3\xa9", emulator.cell(2, 0).text);
}

TEST(TerminfoPadding, DelaysBecomePadOrNothingNeverText) {
  // vt100: every delay optional, and it has xon, so nothing is padded.
  TerminalCaps vt100 = caps_of("vt100");
  EXPECT_EQ("\x1b[H\x1b[J", vt100.clear);
  // cup takes rows and columns from 0 and the terminal counts from 1, so (2, 4) is sent as 3;5.
  EXPECT_EQ("\x1b[3;5H", vt100.cup(2, 4));
  EXPECT_EQ("\x1b[5m", vt100.blink);

  struct Case {
    const char* name;
    const char* flags;  // extra capabilities of the entry
    speed_t speed;
    // The expected pads are the delay times the characters per second, rounded up. At 9600 baud
    // that is 960 a second: 50 ms is 48, 5 ms is 4.8 and so 5, 1.5 ms is 1.44 and so 2. At 2400
    // baud the same delays give 12, 2 and 1.
    std::string clear, cup, el;
  };
  // clear has an optional 50 ms, cup a mandatory 5 ms, el an optional 1.5 ms per line.
  const std::vector<Case> cases = {
      {"no xon: every delay padded, 10 bits a character", "", B9600,
       "\x1b[H\x1b[J" + std::string(48, '\0'), "\x1b[1;1H" + std::string(5, '\0'),
       "\x1b[K" + std::string(2, '\0')},
      {"xon: only the mandatory delay", "xon,", B9600, "\x1b[H\x1b[J",
       "\x1b[1;1H" + std::string(5, '\0'), "\x1b[K"},
      {"below the padding baud rate: only the mandatory delay", "pb#19200,", B9600, "\x1b[H\x1b[J",
       "\x1b[1;1H" + std::string(5, '\0'), "\x1b[K"},
      {"a pad character of its own", "pad=\\177,", B2400, "\x1b[H\x1b[J" + std::string(12, '\x7f'),
       "\x1b[1;1H" + std::string(2, '\x7f'), "\x1b[K\x7f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case compiles its own dwpad into a new directory, removed at the end of the pass, so
    // the same name can stand for a different entry every time.
    CompiledTerminfo entry(std::string("dwpad|a padded terminal,\n\t") + c.flags +
                           " clear=\\E[H\\E[J$<50>, cup=\\E[%i%p1%d;%p2%dH$<5/>,"
                           " el=\\E[K$<1.5*>, sgr0=\\E[m,\n");
    if (!entry.ok()) GTEST_SKIP() << "no tic to compile a terminal description";
    ASSERT_TRUE(terminfo::load("dwpad", STDOUT_FILENO));
    TerminalCaps caps = terminfo::caps_for_speed(c.speed);
    EXPECT_EQ(c.clear, caps.clear);
    EXPECT_EQ(c.cup, caps.cup(0, 0));
    EXPECT_EQ(c.el, caps.el);
    EXPECT_EQ("\x1b[m", caps.sgr0);
  }
}

TEST(Glyphs, AsciiWithQuestionMarksOutsideUtf8) {
  const std::string old = setlocale(LC_CTYPE, nullptr);
  setlocale(LC_CTYPE, "C");
  const cp437::GlyphTable ascii = cp437::glyphs_for_locale();
  setlocale(LC_CTYPE, old.c_str());
  // Neither byte's picture, an accented letter and an arrow, exists in ASCII, so each becomes a
  // question mark. Byte 0 is a blank in the model and must be a space.
  EXPECT_EQ("?", ascii[0x82]);
  EXPECT_EQ("?", ascii[0x1b]);
  EXPECT_EQ("A", ascii['A']);
  EXPECT_EQ(" ", ascii[0]);
  // One printable character per byte keeps each cell one column wide and lets no control through
  // as text. The size is checked first because g[0] is read after it, and a byte of 0x80 or more
  // fails one of the two bounds whether char is signed or not.
  for (const std::string& g : ascii) {
    ASSERT_EQ(1u, g.size());
    ASSERT_GE(g[0], 0x20);
    ASSERT_LT(g[0], 0x7f);
  }
  const cp437::GlyphTable utf8 = utf8_glyphs();
  EXPECT_EQ("\xc3\xa9", utf8[0x82]);
  // 0x1b stored in a cell is the arrow of the PC character set, not the start of an escape
  // sequence.
  EXPECT_EQ("\xe2\x86\x90", utf8[0x1b]);
}

}  // namespace
