#include "shell/console.h"

#include <poll.h>
#include <unistd.h>

#include "core/run_end.h"
#include "core/signals.h"
#include "shell/run.h"

namespace {
constexpr uint8_t CTRL_Z = 0x1A;
}

Console::Console(std::unique_ptr<Keyboard> keyboard, std::unique_ptr<Clock> clock)
    : clock_(std::move(clock)), keyboard_(std::move(keyboard)) {
  signals::set_stop_actions([this] { suspend(); }, [this] { resume(); });
}

Console::~Console() {
  // Nothing may stop into a console that is going.
  signals::set_stop_actions(nullptr, nullptr);
  present_last();
}

void Console::suspend() {
  present_last();
  if (display_) display_->hand_back();
  keyboard_->suspend();
}

void Console::resume() {
  keyboard_->resume();
  if (display_) display_->repaint();
  present();
}

void Console::present() {
  if (!display_) return;
  if (signals::take_resize()) display_->repaint();
  display_->present(screen_);
}

void Console::present_last() {
  if (!display_) return;
  if (signals::take_resize()) display_->repaint();
  display_->present_last(screen_);
}

bool Console::shows(int fd) const {
  return display_ && display_->shows(fd);
}

void Console::check_break() {
  signals::act_on_arrivals();
  if (signals::take_break()) ctrl_break(true);
}

void Console::ctrl_break(bool typed_as_signal) {
  constexpr std::string_view SHOWN = "^C";
  keyboard_->drop_waiting_keys();
  if (typed_as_signal && display_) {
    present();
    display_->break_echoed(SHOWN);
  }
  screen_.write(SHOWN);
  screen_.new_line();
  end_run(BREAK_STATUS);
}

std::string Console::read_line(size_t max) {
  std::string line;
  for (;;) {
    // A signal that came while the frame went out is acted on before the key is waited for.
    if (!keyboard_->has_buffered()) present();
    check_break();
    if (display_ && display_->held_fd() >= 0) {
      wait_for_held_display();
      continue;
    }
    Key key{};
    switch (keyboard_->read_key(key, display_ ? display_->backlog_fd() : -1)) {
      case Keyboard::Event::END:
        end_run(BREAK_STATUS);  // the keyboard is gone: nothing more can be typed
      case Keyboard::Event::INTERRUPTED:
      case Keyboard::Event::WRITABLE:  // the terminal takes the rest of the frame
        continue;
      case Keyboard::Event::KEY:
        break;
    }
    switch (key.kind) {
      case Key::Kind::CHAR:
        // The glyphs of CR and Ctrl-Z (the settings file's line end and end-of-text mark)
        // would split the record or end the file when it is read again: not taken.
        if (key.ch == '\r' || key.ch == CTRL_Z) break;
        if (line.size() < TYPED_LINE_MAX) {
          line += static_cast<char>(key.ch);
          screen_.put_glyph(key.ch);
        }
        break;
      case Key::Kind::BACKSPACE:
        if (!line.empty()) {
          line.pop_back();
          screen_.erase_back();
        }
        break;
      case Key::Kind::ESCAPE:
        for (; !line.empty(); line.pop_back()) screen_.erase_back();
        break;
      case Key::Kind::ENTER:
        screen_.new_line();
        if (line.size() > max) line.resize(max);
        return line;
      case Key::Kind::BREAK:
        ctrl_break(false);
    }
  }
}

void Console::wait_for_held_display() {
  // Signals get in here, and are acted on at the check before the next key.
  pollfd p{display_->held_fd(), POLLOUT, 0};
  if (signals::wait(&p, 1, nullptr) > 0) present();
}

void Console::pause_ms(int ms) {
  // The pause is timed from here; drawing the frame happens within it, and so does the rest
  // of a frame the terminal is slow to take.
  timespec deadline = clock_->deadline_after_ms(ms);
  present();
  while (display_ && display_->backlog_fd() >= 0 &&
         clock_->wait_writable(display_->backlog_fd(), deadline)) {
    present();
  }
  // A resize within the pause is drawn when it comes, and the pause goes on to its deadline.
  while (!clock_->sleep_until(deadline)) present();
}

namespace {

// The one console of the run, which every procedure below works on.
Console& run_console() {
  return Run::current().console();
}

}  // namespace

void set_text_mode(TextMode mode) {
  run_console().screen().set_mode(mode);
}
void set_text_color(int colour) {
  run_console().screen().set_color(colour);
}
void clear_screen() {
  run_console().screen().clear();
}
void hide_cursor() {
  run_console().screen().hide_cursor();
}

void write_text(std::string_view text) {
  Console& console = run_console();
  console.check_break();
  console.screen().write(text);
}

void write_line() {
  Console& console = run_console();
  console.check_break();
  console.screen().new_line();
}

void write_row(std::string_view text) {
  write_text(text);
  write_line();
}

std::string read_line(size_t max) {
  return run_console().read_line(max);
}
void pause_ms(int ms) {
  run_console().pause_ms(ms);
}

void fresh_screen() {
  clear_screen();
  set_text_mode(TEXT_MODE_80);
  hide_cursor();
}
