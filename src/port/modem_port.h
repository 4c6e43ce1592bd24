// The modem port: the device named in the settings, opened as a DOS program opens COM2.
//
// Opening checks the name first and refuses anything that is not a character device (a
// regular file, a directory, a block device, a FIFO, a socket) with ACCESS_DENIED, so a
// mistyped name never overwrites a file or a disk; then opens it for writing without
// becoming its controlling terminal and without waiting for carrier. On a terminal device
// three settings are cleared and everything else (speed, character size, parity, flow
// control) is left as the system has it:
//   OPOST  output post-processing, so CR LF leaves as CR LF
//   ECHO   local echo, so the modem's answers are not sent back to it
//   HUPCL  hang-up on close, so DTR stays up after the run, as on DOS
//
// A line is one write of its text and CR LF, and counts as sent once its bytes have left the
// port (tcdrain). A line that cannot leave within WRITE_BOUND_MS (core/write_within.h; time
// spent stopped not counted) ends with a write fault.
// A terminal device that another program holds (see port_lock.h) is refused before anything
// is changed or sent. Failures are returned as DOS failure codes, 0 meaning success.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fd.h"
#include "dos/dos_names.h"
#include "port/port_lock.h"

class Deadline;

class ModemPort {
 public:
  // DOS programs kept a channel's name in an 80-byte record with its terminating NUL, so a
  // longer name was cut to its first 79 characters when the channel was opened.
  static constexpr size_t NAME_MAX_LEN = 79;

  // lock_dirs: where UUCP lock files are looked for and made (see port_lock.h).
  explicit ModemPort(std::vector<std::string> lock_dirs = PortLock::system_lock_dirs())
      : lock_(std::move(lock_dirs)) {}
  ~ModemPort();
  ModemPort(const ModemPort&) = delete;
  ModemPort& operator=(const ModemPort&) = delete;

  // Whether a descriptor writes to the display; the display itself decides (Console::shows).
  using ShowsDisplay = std::function<bool(int fd)>;

  // Opens the named device. An empty name is standard output: the screen when that is the
  // display. A name that opens the display's own terminal (/dev/tty, its /dev/pts/N, a link
  // to either) is CON. Returns 0 or the failure code.
  int open(const std::string& name, const ShowsDisplay& shows_display);
  // Lets go of the port: what the last line could not get out is dropped, then the lock, so
  // it never outlives the port it guards, then the device. Done by the destructor too; opening
  // again closes first.
  void close();
  // The lines belong on the screen (CON, or standard output when that is the display).
  bool to_display() const { return to_display_; }
  // Sends text and CR LF and waits until the bytes have left. Returns 0 or the failure code:
  // 5 once a lock file of ours is no longer under its name (another program took the port).
  int send_line(std::string_view text);

 private:
  int open_path(const dos::Device& device, const ShowsDisplay& shows_display);
  int drain_within(Deadline& deadline);

  Fd device_;    // the device, when the port opened one
  int fd_ = -1;  // where the lines go: the device, or standard output
  bool to_display_ = false;
  bool undrained_ = false;  // the last line's bytes may not all have left
  PortLock lock_;
};
