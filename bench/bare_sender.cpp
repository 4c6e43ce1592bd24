// bare_sender: the least a program can do to pace lines to a port. It writes each line and
// sleeps to an absolute deadline with dialward's own pause clock, and does nothing else: no
// screen, no settings, no checks. Its pause errors are what the machine itself allows, so the
// pacing benchmark sets dialward's against them, measured in the same run.
//
// usage: bare_sender [--times] PORT PAUSE_MS LINE...   (each LINE is sent with CR LF after it)
//   --times: for each line, how late its pause ended and how long the write and the drain took,
//            in microseconds, on stderr
#include <fcntl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/clock.h"
#include "micros_past.h"

int main(int argc, char** argv) {
  const bool times = argc > 1 && std::string(argv[1]) == "--times";
  if (times) {
    --argc;
    ++argv;
  }
  if (argc < 4) {
    std::fprintf(stderr, "usage: bare_sender [--times] PORT PAUSE_MS LINE...\n");
    return 2;
  }
  prctl(PR_SET_TIMERSLACK, 1UL);
  int fd = open(argv[1], O_WRONLY | O_NOCTTY);
  if (fd < 0) {
    std::perror("bare_sender: port");
    return 1;
  }
  termios modes{};
  if (tcgetattr(fd, &modes) == 0) {
    // As dialward sets the port: bytes go out as they are, and the modem's answers are not
    // echoed back to it.
    modes.c_oflag &= ~OPOST;
    modes.c_lflag &= ~ECHO;
    tcsetattr(fd, TCSANOW, &modes);
  }
  const int pause_ms = std::atoi(argv[2]);
  MonotonicClock clock;
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  for (int i = 3; i < argc; ++i) {
    const std::string line = std::string(argv[i]) + "\r\n";
    const double late = micros_past(deadline);
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
    const double written = micros_past(start);
    tcdrain(fd);
    const double drained = micros_past(start);
    if (times && i > 3) {
      std::fprintf(stderr, "line %d: pause ended %.1f us late, write %.1f us, drain %.1f us\n",
                   i - 2, late, written, drained - written);
    }
    deadline = clock.deadline_after_ms(pause_ms);
    clock.sleep_until(deadline);
  }
  return 0;
}
