// The display: draws the screen model on the terminal. A frame holds only the cells that
// changed since the last one and goes out in one write, without waiting: what a slow or held
// terminal (XOFF, CTS low) does not take at once waits, and is replaced by the newest frame when
// that is shorter. Handing the terminal back (the rest of the last frame, colours reset, cursor
// shown) is the destructor's job, so it happens on every way out; what a held terminal has not
// taken within a few seconds is left for it, to appear once it flows again.
#pragma once

#include <memory>
#include <string_view>

#include "terminal/screen.h"

class Display {
 public:
  virtual ~Display() = default;
  // Draws what changed in the model since the last frame.
  virtual void present(const Screen& screen) = 0;
  // The same, for the last frame before the hand-back: what the hand-back sets (the cursor
  // shown) is left to it, so it is not sent twice.
  virtual void present_last(const Screen& screen) { present(screen); }
  // The terminal was resized or is otherwise in doubt: the next frame redraws everything.
  virtual void repaint() = 0;
  // The terminal's own colours and a visible cursor, as on the way out; the next frame
  // redraws everything. Also done by the destructor.
  virtual void hand_back() = 0;
  // True when the file descriptor writes to this display: standard output, say, or what the
  // modem port opened (/dev/tty, the terminal's /dev/pts/N, a link to either), told by the
  // terminal behind the descriptor, never by a name.
  virtual bool shows(int fd) const = 0;
  // A Ctrl-C typed on the terminal was echoed there by the terminal itself, where its echo is
  // on (the keyboard is not it): the text it shows for one, at its cursor, need not be drawn
  // again. Called with nothing of the screen waiting to be drawn.
  virtual void break_echoed(std::string_view) {}
  // Frames never wait for the terminal. While it has not taken all of the last one, the
  // descriptor to wait on until it can take more (then present again), else -1.
  virtual int backlog_fd() const = 0;
  // A terminal that must get every byte (plain lines, which cannot skip ahead) and is behind by
  // more than a bounded amount: the descriptor to wait on before another key is taken, as a
  // program writing with blocking writes is held, so what waits for it stays bounded. Else -1.
  virtual int held_fd() const { return -1; }
};

// The controlling terminal, else standard output if that is a terminal that can be opened again
// by its name, else none (nullptr):
// the screens are then kept in the model only. Terminals that terminfo cannot position the
// cursor on get the text as plain lines, which needs the screen's teletype feed.
std::unique_ptr<Display> open_display(Screen& screen);
