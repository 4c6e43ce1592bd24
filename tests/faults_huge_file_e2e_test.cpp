// A huge configuration file, injected into the real binary: 200 MiB of one long line or of
// millions of short lines load in memory that does not grow with the file. Writes about
// 400 MiB per run, so it is a system test of its own (CTest label "large").
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "bytes.h"
#include "child_spawn.h"
#include "e2e.h"
#include "settings_file.h"
#include "temp_dir.h"

namespace {

// ---- peak memory, measured from a small process -----------------------------------------------

constexpr const char* RSS_PROBE_ENV = "DIALWARD_FAULTS_RSS_PROBE";

// Started with RSS_PROBE_ENV set, this binary only runs "dialward init" on its own standard
// streams and reports "<ru_maxrss in KiB> <wait status>" on standard error. It does so before
// main, while the process is still small: a child's ru_maxrss starts at the resident size of
// the process it was forked from (the kernel carries the high-water mark across exec), and a
// running test process is several times larger than dialward.
[[maybe_unused]] const bool rss_probe_ran = [] {
  if (!getenv(RSS_PROBE_ENV)) return false;
  unsetenv(RSS_PROBE_ENV);
  pid_t pid = fork();
  if (pid == 0) {
    // Its journal rows on standard error would mix with the report.
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    execl(DIALWARD_BIN, DIALWARD_BIN, "init", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) _exit(1);
  dprintf(STDERR_FILENO, "%ld %d\n", usage.ru_maxrss, status);
  _exit(0);
}();

std::string self_executable() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) throw std::runtime_error("readlink /proc/self/exe");
  return std::string(path, static_cast<size_t>(n));
}

struct ProbedRun {
  long maxrss_kib = -1;
  int wait_status = -1;
  std::string stdout_data;
};

// "dialward init" in `cwd` with standard input /dev/null, no controlling terminal and standard
// output a pipe, its peak memory reported by the probe at the top of this file.
ProbedRun run_probed_init(const std::string& cwd) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  ChildSpawn spawn;
  spawn.argv = {self_executable()};
  spawn.env = {"TERM=xterm-256color", "LANG=C.UTF-8", "PATH=/usr/bin:/bin",
               std::string(RSS_PROBE_ENV) + "=1"};
  spawn.cwd = cwd;
  spawn.new_session = true;
  spawn.stdout_fd = out[1];
  spawn.stderr_fd = err[1];
  // The run sends to standard output, so it has no use for a lock; should it look for one all
  // the same, it finds a scratch directory and not the host's.
  TempDir lock_dir;
  spawn.lock_dir = lock_dir.path();
  const pid_t pid = spawn.start();
  close(out[1]);
  close(err[1]);
  // The few hundred bytes of output fit in the pipes, so they are read after the end.
  int status = 0;
  waitpid(pid, &status, 0);
  const auto drain = [](int fd) {
    std::string data = read_all(fd);
    close(fd);
    return data;
  };
  ProbedRun run;
  run.stdout_data = drain(out[0]);
  const std::string report = drain(err[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(report.c_str(), "%ld %d", &run.maxrss_kib, &run.wait_status) != 2) {
    throw std::runtime_error("memory probe failed: " + report);
  }
  return run;
}

TEST(HugeConfigurationFile, LoadsInMemoryThatDoesNotGrowWithTheFile) {
  struct Shape {
    const char* name;
    std::string unit;  // repeated to the size
    std::string tail;  // the end of the file
    std::string expected_sequence;
  };
  // Both end with an empty com_port, so the sequence comes out on standard output, and both
  // end with a group that shows the whole file was read.
  const std::vector<Shape> shapes = {
      {"one long line", "A", "\r\nEND 2\r\n\r\n\r\n\r\n\r\n",
       "\r\n" + std::string(80, 'A') + "\r\nEND 2\r\n\r\n\r\n"},
      {"millions of short lines", "ATZ\r\nATE0\r\nATM0\r\n14400\r\nUnlocked\r\n\r\n",
       "ATZ LAST\r\nATE1\r\nATM1\r\n14400\r\nUnlocked\r\n\r\n",
       "\r\nATZ LAST\r\nATE1\r\nATM1\r\n\r\n"},
  };
  constexpr size_t SMALL = 1u << 20, LARGE = 200u << 20;
  struct Result {
    size_t shape;
    size_t size;
    ProbedRun run;
  };
  const std::vector<Result> results = run_concurrently<Result>(2 * shapes.size(), [&](size_t i) {
    const size_t shape = i / 2;
    const size_t size = i % 2 ? LARGE : SMALL;
    TempDir dir;
    write_repeated(dir.file_path("dialward.dat"), shapes[shape].unit, size, shapes[shape].tail);
    Result result{shape, size, run_probed_init(dir.path())};
    return result;  // the directory and its file go here
  });

  for (size_t shape = 0; shape < shapes.size(); ++shape) {
    SCOPED_TRACE(shapes[shape].name);
    long peak[2] = {0, 0};
    for (const Result& r : results) {
      if (r.shape != shape) continue;
      SCOPED_TRACE(r.size == LARGE ? "200 MiB" : "1 MiB");
      EXPECT_TRUE(WIFEXITED(r.run.wait_status) && WEXITSTATUS(r.run.wait_status) == 0)
          << "wait status " << r.run.wait_status;
      EXPECT_EQ(r.run.stdout_data, shapes[shape].expected_sequence);
      peak[r.size == LARGE] = r.run.maxrss_kib;
    }
    std::printf("peak memory, %s: %ld KiB for 1 MiB, %ld KiB for 200 MiB\n", shapes[shape].name,
                peak[0], peak[1]);
    ::testing::Test::RecordProperty(std::string("maxrss_kib ") + shapes[shape].name,
                                    std::to_string(peak[0]) + " / " + std::to_string(peak[1]));
    EXPECT_LT(peak[1] - peak[0], 2048) << "peak memory grows with the file";
  }
}

}  // namespace
