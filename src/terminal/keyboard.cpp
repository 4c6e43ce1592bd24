#include "terminal/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "core/signals.h"

FdKeyboard::FdKeyboard(int fd) : fd_(fd) {
  if (!isatty(fd_) || tcgetattr(fd_, &saved_) != 0) return;
  // A run in the background (say from a boot script started with &) leaves the terminal
  // alone: changing its modes would stop the process or disturb the foreground program.
  if (tcgetpgrp(fd_) != getpgrp()) return;
  terminal_ = true;
  keys_ = saved_;
  keys_.c_lflag &= ~(ICANON | ECHO | ECHONL | IEXTEN);  // key by key; the console echoes
  keys_.c_iflag &= ~(ICRNL | INLCR | IGNCR);            // Enter arrives as CR
  keys_.c_cc[VMIN] = 1;
  keys_.c_cc[VTIME] = 0;
  // Ctrl-C and Ctrl-\ stay signals; Ctrl-Z is only a key here, as on DOS. A stop sent from
  // outside (kill -TSTP) still stops the run, after the terminal is handed back.
  keys_.c_cc[VSUSP] = _POSIX_VDISABLE;
  signals::keep_modes_for_fault(fd_, saved_);
  tcsetattr(fd_, TCSANOW, &keys_);
}

void FdKeyboard::suspend() {
  if (terminal_) tcsetattr(fd_, TCSANOW, &saved_);
}

void FdKeyboard::resume() {
  if (terminal_ && tcgetpgrp(fd_) == getpgrp()) tcsetattr(fd_, TCSANOW, &keys_);
}

FdKeyboard::~FdKeyboard() {
  if (!terminal_) return;
  tcsetattr(fd_, TCSANOW, &saved_);
  signals::drop_modes_for_fault();
}

namespace {

// Lets in any caught signal that is pending, without waiting: true when one was.
bool signal_arrived() {
  const timespec now{0, 0};
  return signals::wait(nullptr, 0, &now) < 0 && errno == EINTR;
}

}  // namespace

bool FdKeyboard::has_buffered() {
  if (Key key{}; !ahead_ && next_buffered_key(key)) ahead_ = key;
  return ahead_.has_value();
}

bool FdKeyboard::next_buffered_key(Key& key) {
  if (ahead_) {
    key = *ahead_;
    ahead_.reset();
    return true;
  }
  if (auto pending = decoder_.take_pending()) {
    key = *pending;
    return true;
  }
  while (pos_ < len_) {
    if (auto k = decoder_.feed(buf_[pos_++])) {
      key = *k;
      return true;
    }
  }
  return false;
}

Keyboard::Event FdKeyboard::read_key(Key& key, int writable_fd) {
  for (;;) {
    if (next_buffered_key(key)) {
      mid_line_ = key.kind != Key::Kind::ENTER;
      return Event::KEY;
    }
    if (ended_) {
      // A script's last line may lack its line end; it still counts.
      if (terminal_ || !mid_line_) return Event::END;
      mid_line_ = false;
      key = Key{Key::Kind::ENTER};
      return Event::KEY;
    }
    // The wait is where signals get in; the read after it finds the bytes waiting.
    const bool escape_pending = terminal_ && decoder_.waiting();
    const timespec esc_wait{0, ESC_WAIT_MS * 1000000L};
    pollfd p[2] = {{fd_, POLLIN, 0}, {writable_fd, POLLOUT, 0}};
    int ready = signals::wait(p, writable_fd >= 0 ? 2 : 1, escape_pending ? &esc_wait : nullptr);
    if (ready < 0 && errno == EINTR) return Event::INTERRUPTED;
    if (ready > 0 && !p[0].revents && p[1].revents) return Event::WRITABLE;
    if (ready == 0) {
      if (auto k = decoder_.idle()) {
        key = *k;
        return Event::KEY;
      }
      continue;
    }
    ssize_t n = read(fd_, buf_, sizeof buf_);
    if (n > 0) {
      pos_ = 0;
      len_ = static_cast<size_t>(n);
      // A signal that came while keys were ready stays pending, since a poll that finds input
      // returns without letting it in: a Ctrl-C typed in the same burst as other keys, or a
      // termination signal under keys that never stop coming (a pipe that never runs dry). It
      // is let in now, before any of them is used, so the caller acts on it first (and drops
      // them): within one read, on a terminal or not.
      if (signal_arrived()) return Event::INTERRUPTED;
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    ended_ = true;  // end of input or hang-up
    if (auto k = decoder_.idle()) {
      key = *k;
      return Event::KEY;
    }
  }
}

void FdKeyboard::drop_waiting_keys() {
  if (terminal_) tcflush(fd_, TCIFLUSH);
  pos_ = len_ = 0;
  ahead_.reset();
  decoder_.reset();
}
