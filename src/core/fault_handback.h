// What a fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) still hands back in its handler,
// with only what is safe there: the keyboard's terminal its own modes (tcsetattr), then the
// display its closing bytes (the colours reset, the cursor shown; at most FAULT_BYTES_MAX,
// else none). Each owner keeps its part in static storage while it holds the terminal and
// drops it once it has handed back itself.
#pragma once

#include <termios.h>

#include <cstddef>
#include <string_view>

namespace signals {

constexpr size_t FAULT_BYTES_MAX = 256;
void keep_modes_for_fault(int fd, const termios& modes);
void drop_modes_for_fault();
void keep_bytes_for_fault(int fd, std::string_view bytes);
void drop_bytes_for_fault();

// The faults' handler (SignalHandlers installs it): hands back what is kept, then ends the
// process by the signal, as it would have ended.
void on_fault(int sig);

}  // namespace signals
