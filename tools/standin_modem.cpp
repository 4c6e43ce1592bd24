// standin-modem: a pseudo-terminal that plays a Hayes modem for tests. It prints the slave's
// path, logs every byte that reaches it with its arrival time, and answers AT lines with the
// echo and "OK". The slave keeps the kernel's default modes, so a program that leaves output
// post-processing or echo on shows up in the log as extra bytes. With --hold the modem is
// busy from the start: it sends XOFF, so the port takes nothing (the slave keeps IXON), until
// it is sent SIGUSR1 and sends XON; with --hold-after N it turns busy so once it has received
// N lines (a serial line in IXON mode on the other side of it then takes no more).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "bytes.h"

namespace {

struct Config {
  const char* log_path = nullptr;
  bool answer = true;
  bool stall = false;
  bool hold = false;
  long hold_after = -1;
  bool busy_poll = false;  // spin instead of sleeping, so arrival times carry no wake-up delay
  long close_after = -1;
  long exit_after = -1;
  double timeout_s = 60.0;
};

volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_release = 0;

void on_stop_signal(int) {
  g_stop = 1;
}

void on_release_signal(int) {
  g_release = 1;
}

double now_s() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "standin-modem: %s\nusage: standin-modem [--log FILE] [--no-answer] [--stall]"
               " [--hold] [--hold-after N] [--busy-poll] [--close-after N] [--exit-after N] "
               "[--timeout SECONDS]\n",
               why);
  std::exit(2);
}

Config parse_args(int argc, char** argv) {
  Config config;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage(("missing value for " + arg).c_str());
      return argv[++i];
    };
    if (arg == "--log") {
      config.log_path = value();
    } else if (arg == "--no-answer") {
      config.answer = false;
    } else if (arg == "--stall") {
      config.stall = true;
    } else if (arg == "--hold") {
      config.hold = true;
    } else if (arg == "--hold-after") {
      config.hold_after = std::strtol(value(), nullptr, 10);
    } else if (arg == "--busy-poll") {
      config.busy_poll = true;
    } else if (arg == "--close-after") {
      config.close_after = std::strtol(value(), nullptr, 10);
    } else if (arg == "--exit-after") {
      config.exit_after = std::strtol(value(), nullptr, 10);
    } else if (arg == "--timeout") {
      config.timeout_s = std::strtod(value(), nullptr);
    } else {
      usage(("unknown option " + arg).c_str());
    }
  }
  return config;
}

// Splits the incoming stream into CR-terminated lines. The LF of a CR LF pair belongs to the
// line before, so it is dropped from the start of the next one.
class LineSplitter {
 public:
  // Feeds one byte; returns true when it completed a line, now in `line()`.
  bool feed(char c) {
    if (c == '\r') {
      done_ = std::move(current_);
      current_.clear();
      return true;
    }
    if (c == '\n' && current_.empty()) return false;
    current_ += c;
    return false;
  }
  const std::string& line() const { return done_; }

 private:
  std::string current_;
  std::string done_;
};

}  // namespace

int main(int argc, char** argv) {
  const Config config = parse_args(argc, argv);
  const double start = now_s();

  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("standin-modem: pseudo-terminal");
    return 1;
  }
  const char* slave_path = ptsname(master);
  // Held so the device does not hang up between the program's opens; opening changes no modes.
  int held_slave = slave_path ? open(slave_path, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  if (held_slave < 0) {
    std::perror("standin-modem: slave");
    return 1;
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  FILE* log = stdout;
  if (config.log_path && !(log = std::fopen(config.log_path, "w"))) {
    std::perror("standin-modem: log");
    return 1;
  }
  // The XOFF reaches the slave's input, where IXON stops its output.
  bool held = config.hold && write(master, "\x13", 1) == 1;
  signal(SIGPIPE, SIG_IGN);
  std::printf("%s\n", slave_path);
  std::fflush(stdout);

  // The signals stay blocked except inside ppoll, so none is lost between checks.
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  struct sigaction release {};
  release.sa_handler = on_release_signal;
  sigaction(SIGUSR1, &release, nullptr);
  sigset_t blocked, during_poll;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGUSR1);
  sigprocmask(SIG_BLOCK, &blocked, &during_poll);
  sigdelset(&during_poll, SIGTERM);
  sigdelset(&during_poll, SIGINT);
  sigdelset(&during_poll, SIGUSR1);

  LineSplitter splitter;
  std::string pending_answer;
  long lines = 0;
  // The device vanishes: the program sees a hang-up on its next access.
  auto vanish = [&] {
    close(master);
    close(held_slave);
    master = held_slave = -1;
    pending_answer.clear();
  };
  if (config.close_after == 0) vanish();
  bool exit_now = config.exit_after == 0;
  while (!g_stop && !exit_now) {
    if (held && g_release) held = write(master, "\x11", 1) != 1;
    const double left = config.timeout_s - (now_s() - start);
    if (left <= 0) break;
    pollfd pfd{master, 0, 0};
    if (master >= 0 && !config.stall) pfd.events = POLLIN;
    if (master >= 0 && !pending_answer.empty()) pfd.events |= POLLOUT;
    if (!pfd.events) pfd.fd = -1;
    timespec wait{static_cast<time_t>(left),
                  static_cast<long>((left - static_cast<long>(left)) * 1e9)};
    if (config.busy_poll) wait = {0, 0};
    if (ppoll(&pfd, 1, &wait, &during_poll) < 0) continue;

    if (pfd.revents & POLLOUT) {
      ssize_t n = write(master, pending_answer.data(), pending_answer.size());
      if (n > 0) pending_answer.erase(0, static_cast<size_t>(n));
    }
    if (!(pfd.revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) continue;
    std::fprintf(log, "%.6f %s\n", now_s() - start,
                 escaped(std::string_view(buf, static_cast<size_t>(n))).c_str());
    std::fflush(log);
    for (ssize_t i = 0; i < n && master >= 0; ++i) {
      if (!splitter.feed(buf[i])) continue;
      ++lines;
      const std::string& line = splitter.line();
      if (config.close_after >= 0 && lines >= config.close_after) {
        vanish();
        break;
      }
      bool is_at =
          line.size() >= 2 && (line.compare(0, 2, "AT") == 0 || line.compare(0, 2, "at") == 0);
      if (config.answer && is_at) pending_answer += line + "\r\r\nOK\r\n";
      if (config.exit_after >= 0 && lines >= config.exit_after) exit_now = true;
      if (config.hold_after >= 0 && lines == config.hold_after) {
        held = write(master, "\x13", 1) == 1;
      }
    }
  }
  // A last answer goes out if the device takes it straight away; exiting never waits on it.
  if (master >= 0 && !pending_answer.empty()) {
    (void)!write(master, pending_answer.data(), pending_answer.size());
  }
  if (master >= 0) close(master);
  if (held_slave >= 0) close(held_slave);
  if (log != stdout) std::fclose(log);
  return 0;
}
