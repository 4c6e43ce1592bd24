#include "core/fault_handback.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

// Written by the owners outside any handler, the descriptor last, so the handler sees either
// none or the whole.
volatile sig_atomic_t fault_modes_fd = -1;
termios fault_modes;
volatile sig_atomic_t fault_bytes_fd = -1;
char fault_bytes[signals::FAULT_BYTES_MAX];
volatile sig_atomic_t fault_bytes_len = 0;

// Whether fd's terminal is ours to change: from the background, a change would stop the
// process (SIGTTOU) instead of ending it.
bool in_foreground(int fd) {
  return tcgetpgrp(fd) == getpgrp();
}

}  // namespace

namespace signals {

void keep_modes_for_fault(int fd, const termios& modes) {
  fault_modes_fd = -1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  fault_modes = modes;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  fault_modes_fd = fd;
}

void drop_modes_for_fault() {
  fault_modes_fd = -1;
}

void keep_bytes_for_fault(int fd, std::string_view bytes) {
  fault_bytes_fd = -1;
  if (bytes.size() > FAULT_BYTES_MAX) return;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(fault_bytes, bytes.data(), bytes.size());
  fault_bytes_len = static_cast<sig_atomic_t>(bytes.size());
  std::atomic_signal_fence(std::memory_order_seq_cst);
  fault_bytes_fd = fd;
}

void drop_bytes_for_fault() {
  fault_bytes_fd = -1;
}

void on_fault(int sig) {
  const int saved_errno = errno;
  if (int fd = fault_bytes_fd; fd >= 0 && in_foreground(fd)) {
    (void)!write(fd, fault_bytes, static_cast<size_t>(fault_bytes_len));
  }
  if (int fd = fault_modes_fd; fd >= 0 && in_foreground(fd)) {
    tcsetattr(fd, TCSANOW, &fault_modes);
  }
  errno = saved_errno;
  // The handler was reset on entry (SA_RESETHAND) and the signal is not held (SA_NODEFER):
  // the process now ends by it as it would have.
  raise(sig);
}

}  // namespace signals
