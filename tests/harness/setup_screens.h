// The setup screens as the renderer gets them, written into the screen model as the commands
// write them, for the renderer's benchmark and the tests that hold its frames' lengths: the
// kinds of frame a session is made of, each from the screen before it, and a scripted session.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dialward_text.h"
#include "terminal/cp437.h"
#include "terminal/renderer.h"
#include "terminal/screen.h"

namespace setup_screens {

// The screens, written as the commands write them.
inline void write_lines(Screen& s, const std::vector<std::string>& text, bool last_ended = true) {
  for (size_t i = 0; i < text.size(); ++i) {
    s.write(text[i]);
    if (i + 1 < text.size() || last_ended) s.write("\r\n");
  }
}
inline void menu(Screen& s, const Values& v) {
  s.clear();
  s.set_color(7);
  write_lines(s, menu_lines(v), false);
}
inline void title(Screen& s) {
  s.clear();
  s.hide_cursor();
  for (int i = 0; i < 5; ++i) s.write("\r\n");
  for (size_t i = 0; i < TITLE_WORDS.size(); ++i) {
    s.set_color(static_cast<int>(10 + i % 5));
    s.write("                              " + TITLE_WORDS[i] + "\r\n\r\n");
  }
  s.set_color(7);
  s.write("                   Written by someone, somewhere, long ago\r\n");
  s.write("\r\n\r\n\r\n");
  s.set_color(0x8C);
  s.write("                              " + TITLE_PROMPT);
}
inline void editor(Screen& s, int choice = 0, const std::string& typed = "") {
  s.clear();
  s.set_color(7);
  s.write("\r\n" + EDITOR_PROMPTS[choice][0] + typed);
}

struct Kind {
  const char* name;
  std::function<void(Screen&)> before, after;
  bool from_scratch = false;
};

inline std::vector<Kind> kinds() {
  Values edited = DEFAULTS;
  edited[0] = "ATZ1";
  return {
      {"unchanged", [](Screen& s) { menu(s, DEFAULTS); }, [](Screen& s) { menu(s, DEFAULTS); }},
      {"one field", [](Screen& s) { menu(s, DEFAULTS); }, [edited](Screen& s) { menu(s, edited); }},
      {"one-line scroll", [](Screen& s) { menu(s, DEFAULTS); },
       [](Screen& s) {
         // Ctrl-C at the menu: the line end below the last row scrolls the screen a line.
         menu(s, DEFAULTS);
         s.write("^C\r\n\r\n");
       }},
      {"menu to editor", [](Screen& s) { menu(s, DEFAULTS); }, [](Screen& s) { editor(s); }},
      {"title to menu", title, [](Screen& s) { menu(s, DEFAULTS); }},
      {"from scratch", [](Screen& s) { menu(s, DEFAULTS); }, [](Screen& s) { menu(s, DEFAULTS); },
       true},
  };
}

// A scripted setup session, each screen one frame, as bench/frame_sizes.cpp keys it: the title,
// the menu, a 9 typed and the menu again, the first string edited, the second given 80
// characters, the exit question; then the hand-back.
inline std::vector<Screen> session() {
  const std::string typed = "ATDT5551234", long_value = "ATDT" + std::string(76, '9');
  Values first = DEFAULTS, second = DEFAULTS;
  first[0] = second[0] = typed;
  second[1] = long_value;
  std::vector<std::function<void(Screen&)>> steps = {
      title,
      [](Screen& s) { menu(s, DEFAULTS); },
      [](Screen& s) {
        menu(s, DEFAULTS);
        s.write("9");
      },
      [](Screen& s) { menu(s, DEFAULTS); },
      [](Screen& s) { editor(s); },
      [typed](Screen& s) { editor(s, 0, typed); },
      [first](Screen& s) { menu(s, first); },
      [](Screen& s) { editor(s, 1); },
      [long_value](Screen& s) { editor(s, 1, long_value); },
      [second](Screen& s) { menu(s, second); },
      [](Screen& s) {
        s.clear();
        s.set_color(7);
        s.write("\r\n" + EXIT_QUESTION);
      },
  };
  std::vector<Screen> screens(steps.size());
  for (size_t i = 0; i < steps.size(); ++i) steps[i](screens[i]);
  return screens;
}

// What dialward draws of them on a terminal of rows x cols: for each kind, the frame of the
// screen before it and then the kind's own frame; and the whole session with its hand-back.
struct Drawn {
  std::vector<std::pair<std::string, std::string>> kinds;
  std::string session;
};
inline Drawn drawn(const TerminalCaps& caps, const cp437::GlyphTable& glyphs, int rows, int cols,
                   CellRenderer::LineModes modes = {}) {
  Drawn d;
  auto renderer = [&] {
    CellRenderer r(caps, glyphs);
    r.set_window(rows, cols);
    r.set_line_modes(modes);
    return r;
  };
  for (const Kind& k : kinds()) {
    Screen before, after;
    k.before(before);
    k.after(after);
    CellRenderer r = renderer();
    Frame first, frame;
    r.render(first, before, 0);
    if (k.from_scratch) r.invalidate();
    r.render(frame, after, 0);
    d.kinds.emplace_back(first.bytes(), frame.bytes());
  }
  CellRenderer r = renderer();
  Frame session;
  const std::vector<Screen> screens = setup_screens::session();
  for (size_t i = 0; i < screens.size(); ++i)
    r.render(session, screens[i], 0, i + 1 == screens.size());
  r.hand_back(session);
  d.session = session.bytes();
  return d;
}

}  // namespace setup_screens
