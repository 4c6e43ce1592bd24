// What the end-to-end tests share beyond starting processes and reading screens: the
// terminal's modes taken before dialward touches them and the check that it handed the terminal
// back, runs side by side, a read-only bind mount, and the names of UUCP lock files.
#pragma once

// DIALWARD_SANITIZED: these tests are built with AddressSanitizer (the sanitize run), which
// reserves terabytes of address space, so no address-space limit lets dialward start.
#if defined(__SANITIZE_ADDRESS__)
#define DIALWARD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DIALWARD_SANITIZED 1
#endif
#endif

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "pty_process.h"

// A program started with its terminal's modes read before it runs: a shell waits for one line
// so the modes can be taken, then becomes the program (same pid). No core file is written,
// so SIGQUIT ends it quickly.
struct Started {
  std::unique_ptr<PtyProcess> process;
  std::string modes_before;  // as PtyProcess::stty_settings() prints them
};
Started start_with_baseline(PtyProcess::Options options);

// The terminal is handed back: its modes as before the run, a visible cursor, and the
// attributes reset: the last attribute control written is sgr0 (as terminfo spells it for
// xterm-256color). Each is sent once, so the cursor may have been shown before the reset, and
// neither is sent again where the terminal has it already.
::testing::AssertionResult handed_back(const PtyProcess& p, const std::string& modes_before);

// Runs fn(0) .. fn(n - 1) at the same time, for runs that mostly wait on dialward's pauses.
template <typename Result>
std::vector<Result> run_concurrently(size_t n, const std::function<Result(size_t)>& fn) {
  std::vector<std::future<Result>> futures;
  for (size_t i = 0; i < n; ++i) futures.push_back(std::async(std::launch::async, fn, i));
  std::vector<Result> results;
  for (auto& f : futures) results.push_back(f.get());
  return results;
}

// A directory bind-mounted read-only over itself (root only), undone on the way out.
class ReadOnlyMount {
 public:
  explicit ReadOnlyMount(std::string path);
  ~ReadOnlyMount();
  ReadOnlyMount(const ReadOnlyMount&) = delete;
  ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;
  bool ok() const { return ok_; }  // false: no read-only mount could be made here
  void undo();

 private:
  std::string path_;
  bool mounted_ = false;
  bool ok_ = false;
};

// The UUCP lock file of a device under /dev, as every program that locks ports names it:
// "/dev/pts/7" is "LCK..pts_7".
std::string uucp_lock_name(const std::string& device);
// A lock file's contents: the owner's pid in ten columns and a newline.
std::string uucp_lock_line(pid_t owner);
