// The display: draws the screen model on the terminal. A frame holds only the cells that
// changed since the last one and goes out in one write. While the terminal is slow to take a
// frame, signals get in; a termination signal ends the frame where it is. Handing the terminal
// back (colours reset, cursor shown) is the destructor's job, so it happens on every way out;
// a terminal that takes nothing for a few seconds (held by XOFF) does without it.
#pragma once

#include <memory>

#include "platform/screen.h"

class Display {
 public:
  virtual ~Display() = default;
  // Draws what changed in the model since the last frame.
  virtual void present(const Screen& screen) = 0;
  // The terminal was resized or is otherwise in doubt: the next frame redraws everything.
  virtual void repaint() = 0;
  // True when the file descriptor writes to this display (standard output, say).
  virtual bool shows(int fd) const = 0;
};

// The controlling terminal, else standard output if that is a terminal that can be opened again
// by its name, else none (nullptr):
// the screens are then kept in the model only. Terminals that terminfo cannot position the
// cursor on get the text as plain lines, which needs the screen's teletype feed.
std::unique_ptr<Display> open_display(Screen& screen);
