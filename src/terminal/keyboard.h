// The keyboard: standard input. A terminal is read key by key with its echo off (the console
// echoes into the screen model); anything else is read as lines, each a typed line.
#pragma once

#include <termios.h>

#include <cstddef>
#include <optional>

#include "terminal/key_decoder.h"

class Keyboard {
 public:
  enum class Event { KEY, END, INTERRUPTED, WRITABLE };
  virtual ~Keyboard() = default;
  // Blocks for the next key. END: the keyboard is gone (end of input, hang-up). INTERRUPTED:
  // a signal arrived; the caller checks what it was and asks again. WRITABLE: writable_fd
  // (when not -1) can take more output.
  virtual Event read_key(Key& key, int writable_fd = -1) = 0;
  // True when a key can be had without waiting, so no frame need be drawn first. Bytes
  // already read that make no key (the rest of an escape sequence, a line end's LF, a NUL)
  // are not one: what the keys before them drew goes out before the wait for more.
  virtual bool has_buffered() = 0;
  virtual void drop_waiting_keys() = 0;
  // Around a stop of the process: the terminal's own modes back, then key mode again.
  virtual void suspend() {}
  virtual void resume() {}
};

class FdKeyboard final : public Keyboard {
 public:
  // On a terminal, switches it to key-by-key input without echo; the destructor gives the
  // terminal its own modes back.
  explicit FdKeyboard(int fd);
  ~FdKeyboard() override;
  FdKeyboard(const FdKeyboard&) = delete;
  FdKeyboard& operator=(const FdKeyboard&) = delete;

  Event read_key(Key& key, int writable_fd = -1) override;
  bool has_buffered() override;
  void drop_waiting_keys() override;
  void suspend() override;
  // Key mode again, unless the run was continued in the background.
  void resume() override;

 private:
  // How long an Esc waits for the rest of a sequence before it counts as the Esc key.
  static constexpr int ESC_WAIT_MS = 40;

  bool next_buffered_key(Key& key);

  int fd_;
  bool terminal_ = false;
  termios saved_{};
  termios keys_{};
  KeyDecoder decoder_;
  std::optional<Key> ahead_;  // decoded by has_buffered, not yet taken
  unsigned char buf_[256];
  size_t pos_ = 0, len_ = 0;
  bool mid_line_ = false;  // bytes since the last Enter, for a last line without a line end
  bool ended_ = false;
};
