/*
 * Runs a child tool that plays a modem and learns two things from it: the device path, from the
 * first line on its stdout, and what it received, from a log file in a temporary directory. While
 * the child runs, arrivals_so_far() and wait_for_received() parse that log afresh. stop() ends the
 * child and stores the parsed log in arrivals_, which received() and line_end_times() read, so
 * both come back empty before it. Once reaped_ is set, the pid is no longer signalled.
 */
#include "modem.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "bytes.h"
#include "child_spawn.h"

using namespace std::chrono_literals;

Modem::Modem(std::string binary, std::vector<std::string> extra_args) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("Modem: pipe");
  ChildSpawn spawn;
  spawn.argv = {std::move(binary), "--log", dir_.file_path("modem.log")};
  spawn.argv.insert(spawn.argv.end(), extra_args.begin(), extra_args.end());
  spawn.stdout_fd = out[1];
  pid_ = spawn.start();
  // With the parent's copy of the write end closed, read() returns 0 as soon as the child has
  // gone, and a tool that dies early does not cost the full 10 s.
  close(out[1]);
  stdout_pipe_ = out[0];
  if (pid_ < 0) throw std::runtime_error("Modem: fork failed");

  // The first line of its output is the device path.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd pfd{stdout_pipe_, POLLIN, 0};
    char buf[256];
    ssize_t n = -1;
    if (left.count() > 0 && poll(&pfd, 1, static_cast<int>(left.count())) > 0) {
      n = read(stdout_pipe_, buf, sizeof buf);
    }
    // Zero is end of file; -1 is a failed read or poll, or an expired deadline, as n starts at -1.
    // The child is ended here because no destructor runs when a constructor throws.
    if (n <= 0) {
      stop();
      throw std::runtime_error("Modem: no device path from " + spawn.argv[0]);
    }
    line.append(buf, static_cast<size_t>(n));
  }
  path_ = line.substr(0, line.find('\n'));
}

Modem::~Modem() {
  if (!reaped_) {
    kill(pid_, SIGKILL);
    reap(true);
  }
  if (stdout_pipe_ >= 0) close(stdout_pipe_);
}

void Modem::reap(bool block) {
  if (reaped_) return;
  if (waitpid(pid_, nullptr, block ? 0 : WNOHANG) == pid_) reaped_ = true;
}

bool Modem::running() {
  reap(false);
  return !reaped_;
}

std::vector<Modem::Arrival> Modem::stop() {
  reap(false);
  if (!reaped_) {
    kill(pid_, SIGTERM);
    // It ends within a poll tick of the signal; a stuck one is not worth hanging a test over.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!reaped_ && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(2ms);
      reap(false);
    }
    if (!reaped_) {
      kill(pid_, SIGKILL);
      reap(true);
    }
  }
  arrivals_ = arrivals_so_far();
  return arrivals_;
}

std::string Modem::received() const {
  std::string all;
  for (const Arrival& arrival : arrivals_) all += arrival.bytes;
  return all;
}

std::vector<double> Modem::line_end_times() const {
  std::vector<double> times;
  // Kept across reads, so a CR ending one read and the LF starting the next make one line end:
  // "A\r" at 1.0 and "\nB" at 1.2 give {1.2}.
  bool after_cr = false;
  for (const Arrival& arrival : arrivals_) {
    for (char c : arrival.bytes) {
      if (c == '\n' && after_cr) times.push_back(arrival.time);
      after_cr = c == '\r';
    }
  }
  return times;
}

std::vector<Modem::Arrival> Modem::arrivals_so_far() const {
  return parse_log(read_bytes(dir_.file_path("modem.log")).value_or(""));
}

bool Modem::wait_for_received(std::string_view needle, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::string all;
    for (const Arrival& arrival : arrivals_so_far()) all += arrival.bytes;
    if (all.find(needle) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

std::vector<Modem::Arrival> Modem::parse_log(std::string_view log) {
  std::vector<Arrival> arrivals;
  size_t start = 0;
  // A last line without its newline is left out, since the tool may still be writing it.
  for (size_t end; (end = log.find('\n', start)) != std::string_view::npos; start = end + 1) {
    std::string_view line = log.substr(start, end - start);
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    arrivals.push_back(Arrival{std::strtod(std::string(line.substr(0, space)).c_str(), nullptr),
                               unescaped(line.substr(space + 1))});
  }
  return arrivals;
}
