#include "port/modem_port.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "core/signals.h"
#include "core/write_within.h"
#include "dos/dos_error.h"
#include "dos/dos_names.h"

namespace {

// A modem port is a character device (a serial port, a printer, /dev/null). Anything else
// under the name (a file, a directory, a disk, a FIFO, a socket) is refused before it is
// opened for writing, so a mistyped name never writes over a file or a disk.
bool is_character_device(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

}  // namespace

ModemPort::~ModemPort() {
  close();
}

void ModemPort::close() {
  // Bytes a line could not get out (a held or stalled port, a run ended while draining) are
  // dropped, so the close does not wait for them: a serial driver waits up to 30 s.
  if (undrained_ && device_.is_open()) tcflush(device_.get(), TCOFLUSH);
  undrained_ = false;
  lock_.release();
  device_.reset();
  fd_ = -1;
  to_display_ = false;
}

int ModemPort::open(const std::string& name, const ShowsDisplay& shows_display) {
  close();
  dos::Device device = dos::resolve_device(name.substr(0, NAME_MAX_LEN));
  switch (device.kind) {
    case dos::Device::Kind::DISPLAY:
      to_display_ = true;
      return 0;
    case dos::Device::Kind::STANDARD_OUTPUT:
      if (shows_display(STDOUT_FILENO)) {
        to_display_ = true;
        return 0;
      }
      // A closed standard output is held by an O_PATH descriptor (see main): it is closed.
      if (int flags = fcntl(STDOUT_FILENO, F_GETFL); flags < 0 || (flags & O_PATH)) {
        return dos::code_for_io(flags < 0 ? errno : EBADF);
      }
      fd_ = STDOUT_FILENO;
      return 0;
    case dos::Device::Kind::PATH:
      break;
  }
  return open_path(device, shows_display);
}

int ModemPort::open_path(const dos::Device& device, const ShowsDisplay& shows_display) {
  const std::string& path = device.path;
  auto failure = [&](int err) {
    // A DOS port name whose node is missing has no hardware behind it.
    if (device.named && err == ENOENT) return dos::DRIVE_NOT_READY;
    return dos::code_for_path(err, path);
  };
  {
    // Told by the name first: a socket cannot be opened at all, and opening a disk or a FIFO
    // even to read is more than a refused name deserves.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return failure(errno);
    if (!S_ISCHR(st.st_mode)) return dos::ACCESS_DENIED;
    Fd check(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!check.is_open()) return failure(errno);
    if (!is_character_device(check.get())) return dos::ACCESS_DENIED;  // swapped since the stat
    // The display's own terminal is CON: raw lines would land between the screen's frames,
    // and its modes are the keyboard's. /dev/tty, /dev/pts/N and links to them all open the
    // same terminal, so it is told by what was opened, never by the name.
    if (shows_display(check.get())) {
      to_display_ = true;
      return 0;
    }
  }

  device_.reset(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!device_.is_open()) return failure(errno);
  fd_ = device_.get();
  if (!is_character_device(fd_)) return dos::ACCESS_DENIED;  // swapped since the check

  termios t{};
  if (tcgetattr(fd_, &t) != 0) {
    // Not a terminal is fine (a printer, /dev/null); a serial port the kernel lists but no
    // UART answers fails here, and is a write fault at once rather than after the bound.
    return errno == ENOTTY ? 0 : dos::code_for_io(errno);
  }
  if (int code = lock_.acquire(fd_, path)) return code;
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~ECHO;
  t.c_cflag &= ~HUPCL;
  if (tcsetattr(fd_, TCSANOW, &t) != 0) return dos::code_for_io(errno);
  return 0;
}

int ModemPort::send_line(std::string_view text) {
  // Another program took the port over: at most the line already sent met its use of it.
  if (!lock_.still_held()) return dos::ACCESS_DENIED;
  std::string bytes(text);
  bytes += "\r\n";
  Deadline deadline(WRITE_BOUND_MS);
  undrained_ = true;
  const WriteOutcome written = write_within(fd_, bytes, deadline);
  switch (written.kind) {
    case WriteOutcome::WRITTEN:
      break;
    case WriteOutcome::TIMED_OUT:
    case WriteOutcome::GONE:  // the device went away
      return dos::WRITE_FAULT;
    case WriteOutcome::FAILED:
      return dos::code_for_io(written.err);
  }
  const int code = isatty(fd_) ? drain_within(deadline) : 0;
  undrained_ = code != 0;
  return code;
}

int ModemPort::drain_within(Deadline& deadline) {
  for (;;) {
    if (deadline.left_ms() <= 0) return dos::WRITE_FAULT;
    int result = 0, err = 0;
    {
      // tcdrain cannot wait through ppoll: the own alarm interrupts it every tick, which is
      // where the bound is looked at.
      signals::Interruptible interruptible;
      signals::end_run_if_terminated();
      result = tcdrain(fd_);
      err = errno;
    }
    if (result == 0) return 0;
    if (err != EINTR) return dos::code_for_io(err);
    signals::end_run_if_terminated();
  }
}
