// Drives the standin-modem tool: a pseudo-terminal that logs what a program sends it and
// answers AT lines with "OK".
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "temp_dir.h"

class Modem {
 public:
  struct Arrival {
    double time;        // seconds since the modem started
    std::string bytes;  // one read from the device, as it arrived
  };

  // Starts `binary` with `extra_args` (--no-answer, --close-after N, ...) and waits for the
  // device path. Throws when the tool does not come up.
  explicit Modem(std::string binary, std::vector<std::string> extra_args = {});
  ~Modem();
  Modem(const Modem&) = delete;
  Modem& operator=(const Modem&) = delete;

  const std::string& path() const { return path_; }
  pid_t pid() const { return pid_; }
  bool running();  // false once the tool has ended by itself (--exit-after, --timeout)

  // Ends the tool (SIGTERM) if it still runs, and returns everything it received.
  std::vector<Arrival> stop();
  // After stop(): all bytes in order, and for each CR LF the time of the read holding its LF.
  std::string received() const;
  std::vector<double> line_end_times() const;

  // While running: what has arrived so far, from the log.
  std::vector<Arrival> arrivals_so_far() const;
  bool wait_for_received(std::string_view needle,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Reads the log format: "<seconds> <C-escaped bytes>" per line. Complete lines only.
  static std::vector<Arrival> parse_log(std::string_view log);

 private:
  void reap(bool block);

  TempDir dir_;
  std::string path_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int stdout_pipe_ = -1;
  std::vector<Arrival> arrivals_;
};
