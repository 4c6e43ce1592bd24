// The console: the PC text screen, keyboard and timer every screen is drawn with. The
// operations below the class are plain procedures on the one console of the run (shell/run.h).
// When a Ctrl-C, a termination signal or a stop is acted on in them: core/signals.h.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "terminal/display.h"
#include "terminal/keyboard.h"
#include "terminal/screen.h"

constexpr TextMode TEXT_MODE_40 = TextMode::TEXT_MODE_40;
constexpr TextMode TEXT_MODE_80 = TextMode::TEXT_MODE_80;
constexpr int LIGHT_RED = 12;
constexpr int LIGHT_RED_BLINK = 140;

// At most this many characters can be typed into one line.
constexpr size_t TYPED_LINE_MAX = 126;

class Console {
 public:
  // It has no display until one is attached: the screens then live in the model only.
  // Its suspend and resume become the stop actions (core/signals.h) for its life.
  Console(std::unique_ptr<Keyboard> keyboard, std::unique_ptr<Clock> clock);
  // Takes its stop actions back and draws the last frame; then the members hand the terminal
  // back in their reverse order: first the display (colours, cursor), then the keyboard (the
  // terminal's own modes).
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  Screen& screen() { return screen_; }
  void attach_display(std::unique_ptr<Display> display) { display_ = std::move(display); }
  // Draws a frame of whatever changed.
  void present();
  // Around a stop of the process: the terminal handed back as on the way out, then taken
  // again and repainted in full.
  void suspend();
  void resume();
  // Acts on a Ctrl-C, a termination signal or a stop that arrived since the last check.
  void check_break();
  // True when fd writes to the display (standard output, a port's device); with no display,
  // or the journal, nothing is.
  bool shows(int fd) const;
  std::string read_line(size_t max);
  void pause_ms(int ms);

 private:
  // The frame before the display is handed back.
  void present_last();
  // Waits until a display that holds the run (Display::held_fd) can take more, and gives it
  // more; a signal ends the wait.
  void wait_for_held_display();
  // typed_as_signal: it came as SIGINT, so a terminal with its echo on has shown it already.
  [[noreturn]] void ctrl_break(bool typed_as_signal);

  // Destroyed from the last up: the display before the keyboard, and the screen, which the
  // display draws, after both.
  Screen screen_;
  std::unique_ptr<Clock> clock_;
  std::unique_ptr<Keyboard> keyboard_;
  std::unique_ptr<Display> display_;
};

void set_text_mode(TextMode mode);
void set_text_color(int colour);
void clear_screen();
void hide_cursor();
void write_text(std::string_view text);
void write_line();
// Writes a whole row: the text, then a line end.
void write_row(std::string_view text);
// Reads a typed line with echo until Enter and returns its first max characters.
std::string read_line(size_t max);
void pause_ms(int ms);
// clear_screen, then set_text_mode(TEXT_MODE_80), then hide_cursor: how most screens begin.
void fresh_screen();
