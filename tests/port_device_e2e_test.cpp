// What may be the modem port, against the real binary: a character device (a serial line,
// /dev/null) is written; anything else named as the port (a regular file, a directory, a
// FIFO, a socket, a disk) is refused with access denied before a byte is written to it, and
// is left as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bytes.h"
#include "dialward_options.h"
#include "dialward_text.h"
#include "e2e.h"
#include "pty_process.h"
#include "screens.h"
#include "settings_file.h"
#include "temp_dir.h"

using namespace std::chrono_literals;

namespace {

// How a run of dialward init went with `port` as the port.
struct PortRun {
  PtyProcess::Exit exit;
  std::string screen;
  bool refused_shown = false;  // "Runtime error 005 at run_init."
  bool done_shown = false;     // INIT_DONE
};

PortRun init_on(const TempDir& dir, const std::string& port) {
  dir.write_file("dialward.dat", default_settings_for(port));
  PtyProcess p(dialward(dir, {"init"}));
  PortRun run;
  // The run ends in about 2 s, or 6.5 s when it may send; this only keeps a hang from
  // hanging the test.
  run.exit = p.wait_exit(20s);
  run.screen = screen_dump(p);
  run.refused_shown = p.shows("Runtime error 005 at run_init.");
  run.done_shown = p.shows(INIT_DONE);
  return run;
}

TEST(PortKind, OnlyACharacterDeviceIsWritten) {
  struct Case {
    const char* name;
    // Makes the port in `dir` and returns its name, and how to tell afterwards what reached
    // it (empty: nothing).
    std::function<std::string(const TempDir& dir, std::function<std::string()>& reached)> make;
    bool written;
  };
  const std::string before = "settings of another program\n";
  const std::vector<Case> cases = {
      {"a regular file",
       [&](const TempDir& dir, std::function<std::string()>& reached) {
         dir.write_file("port", before);
         reached = [&dir, &before] {
           const std::string now = dir.read_file("port");
           return now == before ? std::string() : now;
         };
         return dir.file_path("port");
       },
       false},
      {"a directory",
       [](const TempDir& dir, std::function<std::string()>& reached) {
         if (mkdir(dir.file_path("port").c_str(), 0755) != 0) throw std::runtime_error("mkdir");
         reached = [&dir] {
           return std::filesystem::is_empty(dir.file_path("port")) ? std::string() : "a new file";
         };
         return dir.file_path("port");
       },
       false},
      {"a FIFO another program reads",
       [](const TempDir& dir, std::function<std::string()>& reached) {
         const std::string path = dir.file_path("port");
         if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
         const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         if (reader < 0) throw std::runtime_error("open the FIFO");
         reached = [reader] {
           const std::string data = read_all(reader);
           close(reader);
           return data;
         };
         return path;
       },
       false},
      {"a socket another program listens on",
       [](const TempDir& dir, std::function<std::string()>& reached) {
         const std::string path = dir.file_path("port");
         const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
         if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
             listen(listener, 4) != 0) {
           throw std::runtime_error("socket");
         }
         reached = [listener] {
           const int peer = accept(listener, nullptr, nullptr);
           std::string data = peer >= 0 ? "a connection: " + read_all(peer) : "";
           if (peer >= 0) close(peer);
           close(listener);
           return data;
         };
         return path;
       },
       false},
      // A character device that takes everything.
      {"/dev/null",
       [](const TempDir&, std::function<std::string()>& reached) {
         reached = [] { return std::string(); };
         return std::string("/dev/null");
       },
       true},
  };
  struct Result {
    PortRun run;
    std::string reached;
  };
  const std::vector<Result> results = run_concurrently<Result>(cases.size(), [&](size_t i) {
    TempDir dir;
    std::function<std::string()> reached;
    const std::string port = cases[i].make(dir, reached);
    Result result;
    result.run = init_on(dir, port);
    result.reached = reached();
    return result;
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Result& r = results[i];
    EXPECT_TRUE(r.run.exit.exited) << "still running after 20 s\n" << r.run.screen;
    if (cases[i].written) {
      EXPECT_EQ(r.run.exit.status, 0) << r.run.screen;
      EXPECT_TRUE(r.run.done_shown) << r.run.screen;
    } else {
      EXPECT_EQ(r.run.exit.status, 5) << r.run.screen;
      EXPECT_TRUE(r.run.refused_shown) << r.run.screen;
      EXPECT_FALSE(r.run.done_shown) << r.run.screen;
      EXPECT_EQ(escaped(r.reached), "") << "the lines reached what is not a port";
    }
  }
}

// Runs a shell command; its output (first line) and whether it succeeded.
std::optional<std::string> shell_line(const std::string& command) {
  FILE* out = popen((command + " 2>&1").c_str(), "r");
  if (!out) return std::nullopt;
  char line[256] = "";
  const bool got = std::fgets(line, sizeof line, out) != nullptr;
  const int status = pclose(out);
  std::string text = got ? line : "";
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (status != 0) return std::nullopt;
  return text;
}

// A disk of the test's own holding `image`, removed on the way out: a loop device over a file,
// or a zram device (whose terminal calls fail with ENOTTY, so a port opened on it looks like a
// device that is not a terminal, a printer say).
class ScratchDisk {
 public:
  enum class Kind { LOOP, ZRAM };
  ScratchDisk(Kind kind, const TempDir& dir, const std::string& image) : kind_(kind) {
    if (kind == Kind::LOOP) {
      dir.write_file("disk.img", image);
      backing_ = dir.file_path("disk.img");
      const auto path = shell_line("losetup --find --show " + backing_);
      if (!path || path->rfind("/dev/loop", 0) != 0) {
        why_not_ = "losetup could not attach a loop device here";
        return;
      }
      path_ = *path;
      return;
    }
    const auto id = shell_line("cat /sys/class/zram-control/hot_add");
    if (!id) {
      why_not_ =
          "no zram device can be added here (/sys/class/zram-control/hot_add cannot be read)";
      return;
    }
    id_ = *id;
    if (!shell_line("echo 1M > /sys/block/zram" + id_ + "/disksize")) {
      why_not_ = "the zram device's size cannot be set";
      return;
    }
    path_ = "/dev/zram" + id_;
    const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    const bool written =
        fd >= 0 &&
        pwrite(fd, image.data(), image.size(), 0) == static_cast<ssize_t>(image.size()) &&
        fsync(fd) == 0;
    if (fd >= 0) close(fd);
    if (!written) {
      why_not_ = "the zram device cannot be written";
      path_.clear();
    }
  }
  ~ScratchDisk() {
    if (kind_ == Kind::LOOP && !path_.empty()) shell_line("losetup --detach " + path_);
    if (kind_ == Kind::ZRAM && !id_.empty()) {
      shell_line("echo " + id_ + " > /sys/class/zram-control/hot_remove");
    }
  }
  ScratchDisk(const ScratchDisk&) = delete;
  ScratchDisk& operator=(const ScratchDisk&) = delete;

  const std::string& path() const { return path_; }  // empty when none was made
  const std::string& why_not() const { return why_not_; }
  const std::string& backing() const { return backing_; }  // the loop device's file

 private:
  Kind kind_;
  std::string path_, why_not_, backing_, id_;
};

// The first `size` bytes of a block device as it reads now (its cache included), after
// flushing what it has to the disk behind it.
std::string device_bytes(const std::string& device, size_t size) {
  const int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot open " + device + ": " + std::strerror(errno);
  fsync(fd);
  std::string data(size, '\0');
  const ssize_t n = pread(fd, data.data(), size, 0);
  close(fd);
  data.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return data;
}

TEST(PortKind, ADiskIsNeverWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "making a disk of the test's own needs root";
  struct Case {
    const char* name;
    ScratchDisk::Kind kind;
  };
  const std::vector<Case> cases = {{"a loop device", ScratchDisk::Kind::LOOP},
                                   {"a zram device", ScratchDisk::Kind::ZRAM}};
  std::string image(1 << 20, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>('a' + i % 26);
  std::string not_made;
  size_t made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const ScratchDisk disk(c.kind, dir, image);
    if (disk.path().empty()) {
      not_made += std::string(not_made.empty() ? "" : "; ") + c.name + ": " + disk.why_not();
      continue;
    }
    ++made;
    // Told by the node itself: whether anything opened it for writing or wrote to it.
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, disk.path().c_str(), IN_MODIFY | IN_CLOSE_WRITE), 0);
    const PortRun run = init_on(dir, disk.path());
    alignas(inotify_event) char events[4096];
    const bool opened_to_write = read(watch, events, sizeof events) > 0;
    close(watch);
    EXPECT_TRUE(run.exit.exited) << "still running after 20 s\n" << run.screen;
    EXPECT_EQ(run.exit.status, 5) << run.screen;
    EXPECT_TRUE(run.refused_shown) << run.screen;
    EXPECT_FALSE(run.done_shown) << run.screen;
    EXPECT_FALSE(opened_to_write) << "the disk was opened for writing";
    EXPECT_EQ(escaped(device_bytes(disk.path(), 4096)), escaped(image.substr(0, 4096)))
        << "the lines were written over the disk";
    if (!disk.backing().empty()) {
      EXPECT_TRUE(dir.read_file("disk.img") == image) << "the disk's backing file changed";
    }
  }
  if (made == 0) GTEST_SKIP() << not_made;
  if (!not_made.empty()) std::printf("not run here: %s\n", not_made.c_str());
}

}  // namespace
