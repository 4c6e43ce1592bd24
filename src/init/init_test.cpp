#include "init/init.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/run_end.h"
#include "harness/files.h"
#include "harness/lock_cases.h"
#include "harness/temp_dir.h"
#include "harness/test_console.h"
#include "port/port_lock.h"
#include "settings/settings.h"
#include "shell/run.h"

namespace {

namespace fs = std::filesystem;

// A pseudo-terminal pair standing in for the serial port; the master side is the modem.
class InitRun : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(0, grantpt(master_));
    ASSERT_EQ(0, unlockpt(master_));
    slave_path_ = ptsname(master_);
    // Hold the slave open so the pair lives between opens, as a real port does.
    slave_ = open(slave_path_.c_str(), O_RDWR | O_NOCTTY);
    settings = {};
    // Lock files go in a directory of the test's own, never the system's.
    fs::create_directory("lock");
    lock_dir_ = fs::absolute("lock");
  }
  void TearDown() override {
    close(slave_);
    close(master_);
  }

  void write_config(const std::string& bytes) {
    std::ofstream("dialward.dat", std::ios::binary) << bytes;
  }

  // What has arrived at the modem so far.
  std::string drain_master() {
    std::string got;
    char buf[256];
    pollfd p{master_, POLLIN, 0};
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }

  struct Outcome {
    int status = -1;  // -1: run_init returned
    std::vector<int> pauses;
    std::vector<std::string> arrived_by_pause;  // bytes at the modem as each pause began
    std::vector<std::string> rows;
  };

  // A run of run_init on a console without a display, the port locked in lock_dir_.
  std::unique_ptr<::Run> make_run(std::vector<int>& pauses, std::function<void()> on_pause) {
    return make_test_run("", pauses, std::move(on_pause), {lock_dir_});
  }

  Outcome run() {
    Outcome out;
    auto run = make_run(out.pauses, [&] { out.arrived_by_pause.push_back(drain_master()); });
    try {
      run_init();
    } catch (const RunEnded& ended) {
      out.status = ended.status;
    }
    out.rows = screen_rows(run->console().screen());
    return out;
  }

  std::string lock_file() const { return lock_dir_ + "/" + PortLock::lock_file_name(slave_path_); }

  ScopedTempCwd cwd_;
  std::string lock_dir_;
  int master_ = -1, slave_ = -1;
  std::string slave_path_;
};

TEST_F(InitRun, EachLineIsSentBeforeItsPause) {
  write_config("ATZ\r\n\r\n\r\n14400\r\nUnlocked\r\n" + slave_path_ + "\r\n");
  Outcome out = run();
  EXPECT_EQ(-1, out.status);
  EXPECT_EQ((std::vector<int>{2000, 500, 500, 500, 500, 500, 2000}), out.pauses);
  EXPECT_EQ((std::vector<std::string>{"", "\r\n", "ATZ\r\n", "\r\n", "\r\n", "\r\n", ""}),
            out.arrived_by_pause);
}

TEST_F(InitRun, StringsGoOutByteForByte) {
  write_config("AT&F\r\nATM0 L0\r\nATH1\r\n\r\n\r\n" + slave_path_ + "\r\n");
  Outcome out = run();
  std::string all;
  for (auto& s : out.arrived_by_pause) all += s;
  EXPECT_EQ("\r\nAT&F\r\nATM0 L0\r\nATH1\r\n\r\n", all);
}

TEST_F(InitRun, TheProgressMessagesStayOnScreen) {
  write_config("ATZ\r\n\r\n\r\n\r\n\r\n" + slave_path_ + "\r\n");
  Outcome out = run();
  std::vector<std::string> expected(25, "");
  expected[4] = "Initilizating Modem.. Please wait.....";
  expected[7] = "Modem Initilized";
  EXPECT_EQ(expected, out.rows);
}

TEST_F(InitRun, AMissingFileShowsTheErrorAndTouchesNoPort) {
  Outcome out = run();
  EXPECT_EQ(2, out.status);
  EXPECT_EQ(std::vector<int>{1500}, out.pauses);
  EXPECT_EQ("Error in Configuration file.  Please run DIALWARD SETUP", out.rows[0]);
  EXPECT_EQ("Modem NOT initilized", out.rows[2]);
  EXPECT_EQ("", drain_master());
}

TEST_F(InitRun, APortThatCannotBeOpenedSendsNothing) {
  struct Case {
    std::string com_port;
    int status;
  };
  fs::create_directory("adir");
  std::ofstream("afile") << "keep";
  const Case cases[] = {
      {"no-such-port", 2},
      {"no-such-dir/port", 3},
      {"afile", 5},
      {"adir", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.com_port);
    write_config("ATZ\r\n\r\n\r\n\r\n\r\n" + c.com_port + "\r\n");
    testing::internal::CaptureStdout();
    Outcome out = run();
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(c.status, out.status);
    char expected[64];
    snprintf(expected, sizeof expected, "Runtime error %03d at run_init.\n", c.status);
    EXPECT_EQ(expected, printed);
    EXPECT_EQ(std::vector<int>{2000}, out.pauses);  // the title, then nothing
  }
  std::ifstream in("afile");
  std::string kept;
  in >> kept;
  EXPECT_EQ("keep", kept);
}

TEST_F(InitRun, ThePortKeepsItsSpeedAndLosesEchoPostProcessingAndHangUp) {
  termios before{};
  tcgetattr(slave_, &before);
  cfsetospeed(&before, B1200);
  tcsetattr(slave_, TCSANOW, &before);
  write_config("\r\n\r\n\r\n\r\n\r\n" + slave_path_ + "\r\n");
  run();
  termios after{};
  tcgetattr(slave_, &after);
  EXPECT_EQ(0u, after.c_oflag & OPOST);
  EXPECT_EQ(0u, after.c_lflag & ECHO);
  EXPECT_EQ(0u, after.c_cflag & HUPCL);
  EXPECT_EQ(B1200, cfgetospeed(&after));
  EXPECT_EQ(before.c_cflag & (CSIZE | PARENB | CRTSCTS),
            after.c_cflag & (CSIZE | PARENB | CRTSCTS));
  EXPECT_EQ(before.c_iflag, after.c_iflag);
  EXPECT_EQ(before.c_lflag & ~ECHO, after.c_lflag);
}

// A port another program holds by flock is not touched: status 5 and not a byte sent.
TEST_F(InitRun, ALockedPortIsRefused) {
  write_config("ATZ\r\n\r\n\r\n\r\n\r\n" + slave_path_ + "\r\n");
  const int holder = open(slave_path_.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_EQ(0, flock(holder, LOCK_EX));
  testing::internal::CaptureStdout();
  Outcome out = run();
  EXPECT_EQ("Runtime error 005 at run_init.\n", testing::internal::GetCapturedStdout());
  EXPECT_EQ(5, out.status);
  EXPECT_EQ("", drain_master());
  close(holder);
}

// Every entry of the lock table under the port's lock file name, met by run_init: one meaning
// in use is refused with status 5 and not a byte sent; a stale one is the entry as made until
// the port is opened, ours while sending, and gone once the port is let go.
TEST_F(InitRun, LockTableEntriesAreHonoured) {
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  // Process 1 is always alive.
  const lock_cases::Pids pids{1, gone, getpid()};
  const std::string lock_file = this->lock_file();
  const std::string elsewhere = fs::absolute("elsewhere");
  write_config("ATZ\r\n\r\n\r\n\r\n\r\n" + slave_path_ + "\r\n");
  char own[16];
  std::snprintf(own, sizeof own, "%10d\n", static_cast<int>(getpid()));
  for (const lock_cases::LockCase& c : lock_cases::all()) {
    SCOPED_TRACE(c.name);
    if (!lock_cases::can_make(c)) continue;  // only root may make a device node
    ASSERT_TRUE(lock_cases::make(c, pids, lock_file, elsewhere)) << std::strerror(errno);
    const bool file = c.entry == lock_cases::Entry::FILE;
    const std::string made = lock_cases::contents(c, pids);
    std::vector<std::string> entries;  // the lock file's bytes as each pause began
    Outcome out;
    testing::internal::CaptureStdout();
    {
      auto run = make_run(out.pauses, [&] {
        entries.push_back(lock_cases::kind_at(lock_file) == S_IFREG ? read_file(lock_file) : "");
      });
      try {
        run_init();
      } catch (const RunEnded& ended) {
        out.status = ended.status;
      }
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    if (c.means == lock_cases::Means::IN_USE) {
      EXPECT_EQ("Runtime error 005 at run_init.\n", printed);
      EXPECT_EQ(5, out.status);
      EXPECT_EQ("", drain_master());
    } else {
      EXPECT_EQ("", printed);
      EXPECT_EQ(-1, out.status);
      EXPECT_EQ(drain_master(), "\r\nATZ\r\n\r\n\r\n\r\n");
      ASSERT_EQ(7u, entries.size());
      if (file) {
        // Stale or ours: as made until the port is opened; then ours while sending.
        const std::string held = c.means == lock_cases::Means::TAKEN_OVER ? own : made;
        EXPECT_EQ(made, entries[0]);
        EXPECT_EQ(held, entries[1]);
        EXPECT_EQ(held, entries[5]);
      }
    }
    // The port let go: what the table says is left.
    if (c.left == lock_cases::Left::NOTHING) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(lock_file)));
    } else {
      EXPECT_EQ(lock_cases::kind(c), lock_cases::kind_at(lock_file));
      if (file) {
        EXPECT_EQ(made, read_file(lock_file));
      }
    }
    fs::remove(lock_file);
    fs::remove(elsewhere);
  }
}

TEST_F(InitRun, NulTakesTheSequence) {
  write_config("ATZ\r\n\r\n\r\n\r\n\r\nnul:\r\n");
  Outcome out = run();
  EXPECT_EQ(-1, out.status);
  EXPECT_EQ(7u, out.pauses.size());
}

}  // namespace
