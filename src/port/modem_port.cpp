#include "port/modem_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "core/signals.h"
#include "dos/dos_error.h"
#include "dos/dos_names.h"

namespace {

long now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

bool is_file_or_directory(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}

// tcdrain cannot wait through ppoll, so it runs with the signals let in and an alarm that
// interrupts it every ALARM_EVERY_MS: a signal that lands just before the call is seen at the
// next alarm, and the bound is checked there too. 0 disarms it.
constexpr long ALARM_EVERY_MS = 50;
void arm_alarm(long ms) {
  itimerval timer{};
  timer.it_value.tv_sec = ms / 1000;
  timer.it_value.tv_usec = (ms % 1000) * 1000;
  timer.it_interval = timer.it_value;
  setitimer(ITIMER_REAL, &timer, nullptr);
}

// The display is the controlling terminal (the one whose session is ours), or, when there is
// none, standard output's terminal; /dev/tty, /dev/pts/N and links to them all open the same
// terminal, so it is told by what was opened, never by the name.
bool is_display(int fd, StandardOutput standard_output) {
  if (!isatty(fd)) return false;
  if (tcgetsid(fd) == getsid(0)) return true;
  if (standard_output != StandardOutput::DISPLAY) return false;
  struct stat port {};
  struct stat out {};
  return fstat(fd, &port) == 0 && fstat(STDOUT_FILENO, &out) == 0 && S_ISCHR(out.st_mode) &&
         port.st_rdev == out.st_rdev;
}

}  // namespace

ModemPort::~ModemPort() {
  close();
}

void ModemPort::close() {
  lock_.release();
  if (owned_) ::close(fd_);
  fd_ = -1;
  owned_ = to_display_ = false;
}

int ModemPort::open(const std::string& name, StandardOutput standard_output) {
  close();
  dos::Device device = dos::resolve_device(name.substr(0, NAME_MAX_LEN));
  switch (device.kind) {
    case dos::Device::Kind::DISPLAY:
      to_display_ = true;
      return 0;
    case dos::Device::Kind::STANDARD_OUTPUT:
      if (standard_output == StandardOutput::DISPLAY) {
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
  return open_path(device, standard_output);
}

int ModemPort::open_path(const dos::Device& device, StandardOutput standard_output) {
  const std::string& path = device.path;
  auto failure = [&](int err) {
    // A DOS port name whose node is missing has no hardware behind it.
    if (device.named && err == ENOENT) return dos::DRIVE_NOT_READY;
    return dos::code_for_path(err, path);
  };
  int check = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (check < 0) return failure(errno);
  bool refused = is_file_or_directory(check);
  // The display's own terminal is CON: raw lines would land between the screen's frames, and
  // its modes are the keyboard's.
  bool display = !refused && is_display(check, standard_output);
  ::close(check);
  if (refused) return dos::ACCESS_DENIED;
  if (display) {
    to_display_ = true;
    return 0;
  }

  int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return failure(errno);
  fd_ = fd;
  owned_ = true;
  if (is_file_or_directory(fd_)) return dos::ACCESS_DENIED;  // swapped since the check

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
  std::string bytes(text);
  bytes += "\r\n";
  long deadline = now_ms() + SEND_BOUND_MS;
  if (int code = write_within(bytes, deadline)) return code;
  return isatty(fd_) ? drain_within(deadline) : 0;
}

int ModemPort::write_within(const std::string& bytes, long deadline) {
  size_t done = 0;
  while (done < bytes.size()) {
    long left = deadline - now_ms();
    if (left <= 0) return dos::WRITE_FAULT;
    pollfd p{fd_, POLLOUT, 0};
    const timespec wait_for{left / 1000, (left % 1000) * 1000000L};
    int ready = signals::wait(&p, 1, &wait_for);
    if (ready < 0 && errno != EINTR) return dos::code_for_io(errno);
    signals::end_run_if_terminated();
    if (ready <= 0) continue;
    if (!(p.revents & POLLOUT) && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
      return dos::WRITE_FAULT;  // the device went away
    }
    ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return dos::code_for_io(errno);
    }
  }
  return 0;
}

int ModemPort::drain_within(long deadline) {
  for (;;) {
    if (deadline - now_ms() <= 0) return dos::WRITE_FAULT;
    int result = 0, err = 0;
    {
      signals::Unblocked unblocked;
      signals::end_run_if_terminated();
      arm_alarm(ALARM_EVERY_MS);
      result = tcdrain(fd_);
      err = errno;
      arm_alarm(0);
    }
    if (result == 0) return 0;
    if (err != EINTR) return dos::code_for_io(err);
    signals::end_run_if_terminated();
  }
}
