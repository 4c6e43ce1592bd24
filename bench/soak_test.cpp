// The soak's checks, each shown to catch its fault: stand-ins for dialward that send the five
// lines at once and then do one thing wrong, and the real dialward, which passes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bytes.h"
#include "child_spawn.h"
#include "files.h"
#include "pty_process.h"
#include "temp_dir.h"

namespace {

struct Soaked {
  int status;
  std::string errors;  // its standard error: each fault as it was found
};

Soaked soak(const std::string& dialward, const std::vector<std::string>& args) {
  ChildSpawn spawn;
  spawn.argv = {DIALWARD_SOAK_BIN, dialward, STANDIN_MODEM_BIN, SPAWN_PROBE_BIN};
  spawn.argv.insert(spawn.argv.end(), args.begin(), args.end());
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) return {-1, "pipe"};
  spawn.stdout_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  spawn.stderr_fd = err[1];
  const pid_t pid = spawn.start();
  close(err[1]);
  close(spawn.stdout_fd);
  const std::string errors = read_all(err[0]);
  close(err[0]);
  int status = -1;
  if (pid > 0) waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, errors};
}

// A stand-in for `dialward init`: the run's five lines from its dialward.dat, sent to its port
// at once (so its pauses and its duration are short), then `fault`.
std::string init_stand_in(const TempDir& dir, const std::string& fault) {
  const std::string path = dir.file_path("dialward-init.sh");
  write_file(
      path,
      "#!/bin/sh\n"
      "line() { sed -n \"$1p\" dialward.dat | tr -d '\\r'; }\n"
      "port=$(line 6)\n"
      "stty -F \"$port\" -opost -echo\n"
      "printf '\\r\\n%s\\r\\n%s\\r\\n%s\\r\\n\\r\\n' \"$(line 1)\" \"$(line 2)\" \"$(line 3)\""
      " > \"$port\"\n" +
          fault + "\n");
  chmod(path.c_str(), 0755);
  return path;
}

TEST(Soak, EachFaultOfAnInitRunIsFound) {
  if (!PtyProcess::private_lock_dir_supported()) {
    GTEST_SKIP() << "no private lock directory: " << PtyProcess::no_private_lock_dir_reason();
  }
  TempDir dir;
  const std::string left_pid = dir.file_path("left.pid");
  struct Case {
    const char* name;
    std::string fault;               // shell, after the lines are sent
    std::vector<const char*> found;  // the kinds told for the run
  };
  const Case cases[] = {
      {"sent at once", "", {"duration", "pause"}},
      {"ends with status 3", "exit 3", {"status"}},
      {"sends a byte more", "printf X > \"$port\"", {"bytes"}},
      {"leaves a temporary", "touch .dialward.1.x", {"temporary"}},
      {"leaves a lock file", "echo 1 > /run/lock/LCK..ttyS9", {"lock"}},
      {"leaves a process",
       "setsid sleep 60 </dev/null >/dev/null 2>&1 & echo $! > " + left_pid,
       {"process"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // --seconds 0 is one run.
    const Soaked soaked =
        soak(init_stand_in(dir, c.fault), {"--seconds", "0", "--setup-edits", "0"});
    EXPECT_EQ(1, soaked.status) << soaked.errors;
    for (const char* kind : c.found) {
      EXPECT_NE(std::string::npos,
                soaked.errors.find(std::string("FAIL ") + kind + ": init run 1:"))
          << soaked.errors;
    }
  }
  // The process the soak found has outlived it; it is ended here.
  const std::string pid = read_bytes(left_pid).value_or("");
  ASSERT_FALSE(pid.empty());
  kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
}

// A soak's verdict is only worth something if the real program passes it.
TEST(Soak, TheRealDialwardPassesEveryCheck) {
  if (!PtyProcess::private_lock_dir_supported()) {
    GTEST_SKIP() << "no private lock directory: " << PtyProcess::no_private_lock_dir_reason();
  }
  const Soaked soaked =
      soak(DIALWARD_BIN, {"--seconds", "0", "--setup-edits", "150", "--sample-every", "50"});
  EXPECT_EQ(0, soaked.status) << soaked.errors;
  EXPECT_EQ(std::string::npos, soaked.errors.find("FAIL")) << soaked.errors;
}

}  // namespace
