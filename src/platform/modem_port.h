// The modem port: the device named in the settings, opened as a DOS program opens COM2.
//
// Opening checks the name first with a read-only open and refuses a regular file or a
// directory, so a mistyped name never overwrites a file; then opens it for writing without
// becoming its controlling terminal and without waiting for carrier. On a terminal device
// three settings are cleared and everything else (speed, character size, parity, flow
// control) is left as the system has it:
//   OPOST  output post-processing, so CR LF leaves as CR LF
//   ECHO   local echo, so the modem's answers are not sent back to it
//   HUPCL  hang-up on close, so DTR stays up after the run, as on DOS
//
// A line is one write of its text and CR LF, and counts as sent once its bytes have left the
// port (tcdrain). A line that cannot leave within SEND_BOUND_MS ends with a write fault.
// A terminal device that another program holds (see port_lock.h) is refused before anything
// is changed or sent. Failures are returned as DOS failure codes, 0 meaning success.
#pragma once

#include <string>
#include <string_view>

#include "platform/port_lock.h"

class ModemPort {
 public:
  static constexpr int SEND_BOUND_MS = 10000;
  static constexpr size_t NAME_MAX_LEN = 79;

  ModemPort() = default;
  ~ModemPort();
  ModemPort(const ModemPort&) = delete;
  ModemPort& operator=(const ModemPort&) = delete;

  // Opens the named device. stdout_is_display says whether an empty name (standard output)
  // means the screen. Returns 0 or the failure code.
  int open(const std::string& name, bool stdout_is_display);
  // The lines belong on the screen (CON, or standard output when that is the display).
  bool to_display() const { return to_display_; }
  // Sends text and CR LF and waits until the bytes have left. Returns 0 or the failure code.
  int send_line(std::string_view text);

 private:
  // Closes what is open. The lock goes first, so it never outlives the port it guards.
  void close_port();
  int open_path(const std::string& path, bool dos_device);
  int write_within(const std::string& bytes, long deadline_ms);
  int drain_within(long deadline_ms);

  int fd_ = -1;
  bool owned_ = false;
  bool to_display_ = false;
  PortLock lock_;
};
