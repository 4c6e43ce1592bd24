// Faults while saving, injected into the real binary: a run killed in the middle of saving, a
// full disk, a read-only directory. The file a user had must survive each of them whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "dialward_options.h"
#include "dialward_text.h"
#include "e2e.h"
#include "pty_process.h"
#include "screens.h"
#include "settings_file.h"
#include "steps.h"
#include "temp_dir.h"

using namespace std::chrono_literals;

namespace {

using Stdin = PtyProcess::Options::Stdin;
using Stdout = PtyProcess::Options::Stdout;
using Fields = std::vector<std::string>;

// ---- a killed save ----------------------------------------------------------------------------

TEST(InterruptedSave, SigkillAtAnyMomentLeavesAWholeFile) {
  constexpr int RUNS = 20;
  constexpr int SAVES = 3000;
  std::string script = "\n";
  std::vector<std::string> valid = {settings_file(OLD_FIELDS)};
  for (int i = 0; i < SAVES; ++i) {
    script += "1\nVALUE_" + std::to_string(i) + "\n7\n";
    Fields fields = OLD_FIELDS;
    fields[0] = "VALUE_" + std::to_string(i);
    valid.push_back(settings_file(fields));
  }
  // A fixed seed: a failing run can be repeated as it was.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> delay_ms(5, 400);
  std::vector<int> delays;
  for (int i = 0; i < RUNS; ++i) delays.push_back(delay_ms(random));

  struct Result {
    PtyProcess::Exit exit;
    std::optional<std::string> file;
  };
  const std::vector<Result> results = run_concurrently<Result>(RUNS, [&](size_t i) {
    TempDir dir;
    dir.write_file("dialward.dat", settings_file(OLD_FIELDS));
    PtyProcess p(dialward(dir, {"setup"}, Stdin::Pipe));
    p.send(script);
    // The delay counts from the first save, so the kill lands among the saves however long a
    // busy machine takes to start the run.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (read_bytes(dir.file_path("dialward.dat")) == valid.front() &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delays[i]));
    kill(p.pid(), SIGKILL);
    Result result{p.wait_exit(), read_bytes(dir.file_path("dialward.dat"))};
    return result;
  });

  int saved_before_kill = 0;
  for (size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE("run " + std::to_string(i) + ", killed " + std::to_string(delays[i]) +
                 " ms after the first save");
    EXPECT_EQ(results[i].exit.signal, SIGKILL) << "the run ended before the kill";
    ASSERT_TRUE(results[i].file.has_value()) << "the file is missing";
    const auto match = std::find(valid.begin(), valid.end(), *results[i].file);
    EXPECT_NE(match, valid.end()) << "torn file: " << *results[i].file;
    if (match != valid.begin() && match != valid.end()) ++saved_before_kill;
  }
  // Most kills must land among the saves, or the test proves nothing.
  EXPECT_GE(saved_before_kill, RUNS / 2);
}

// ---- saving where it cannot be done -----------------------------------------------------------

struct SaveFailureCase {
  const char* name;
  bool file_exists;  // false: the first run writes the defaults
  Stdout stdout_mode;
  std::string script;
  std::string message;
  int status;
};

// Runs each case under `shell_prefix` in a directory prepared by `prepare` (after the file is
// written) and undone by `undo`, and checks that the old file stays as it was.
void check_save_failures(const std::vector<SaveFailureCase>& cases, const std::string& shell_prefix,
                         const std::function<bool(const TempDir&)>& prepare,
                         const std::function<void(const TempDir&)>& undo) {
  for (const SaveFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.file_exists) dir.write_file("dialward.dat", settings_file(OLD_FIELDS));
    if (!prepare(dir)) GTEST_SKIP() << "cannot inject the fault here";
    struct Undo {
      const std::function<void(const TempDir&)>& undo;
      const TempDir& dir;
      ~Undo() { undo(dir); }
    } undo_on_exit{undo, dir};

    PtyProcess::Options options = shell_prefix.empty()
                                      ? dialward(dir, {"setup"}, Stdin::Pipe)
                                      : dialward_after(dir, shell_prefix, {"setup"}, Stdin::Pipe);
    options.stdout_mode = c.stdout_mode;
    PtyProcess p(options);
    const PtyProcess::Exit exit = run_script(p, c.script, 10s);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, c.status) << screen_dump(p);
    if (c.stdout_mode == Stdout::Pipe) {
      EXPECT_EQ(p.stdout_data(), c.message + "\n");
      EXPECT_FALSE(p.shows(c.message));
    } else {
      EXPECT_TRUE(p.shows(c.message)) << screen_dump(p);
    }
    if (c.file_exists) {
      EXPECT_EQ(read_bytes(dir.file_path("dialward.dat")), settings_file(OLD_FIELDS));
    } else {
      EXPECT_FALSE(dir.exists("dialward.dat"));
    }
    EXPECT_EQ(save_temporaries(dir.path()), std::vector<std::string>{});
  }
}

TEST(SaveFailure, DiskFullKeepsTheOldFile) {
  const std::string save = "\n1\nNEW VALUE\n7\n";
  const std::vector<SaveFailureCase> cases = {
      {"save, message on the screen", true, Stdout::Pty, save,
       "Runtime error 101 at save_settings.", 101},
      {"save, message on standard output", true, Stdout::Pipe, save,
       "Runtime error 101 at save_settings.", 101},
      {"first-run defaults", false, Stdout::Pty, "\n",
       "Runtime error 101 at write_default_settings.", 101},
      {"first-run defaults, message on standard output", false, Stdout::Pipe, "\n",
       "Runtime error 101 at write_default_settings.", 101},
  };
  // A file-size limit of zero: every write to a regular file fails with EFBIG.
  check_save_failures(
      cases, "ulimit -f 0", [](const TempDir&) { return true; }, [](const TempDir&) {});
}

TEST(SaveFailure, ReadOnlyDirectoryKeepsTheOldFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount the directory read-only";
  const std::vector<SaveFailureCase> cases = {
      {"save", true, Stdout::Pty, "\n1\nNEW VALUE\n7\n", "Runtime error 150 at save_settings.",
       150},
      {"first-run defaults", false, Stdout::Pty, "\n",
       "Runtime error 150 at write_default_settings.", 150},
  };
  // The directory mounted over itself, read-only, for the length of one case.
  std::optional<ReadOnlyMount> read_only;
  const auto mount_read_only = [&](const TempDir& dir) {
    read_only.emplace(dir.path());
    return read_only->ok();
  };
  const auto unmount = [&](const TempDir&) { read_only.reset(); };
  check_save_failures(cases, "", mount_read_only, unmount);
}

}  // namespace
