// Scratch files in a lock directory, made to take a stale lock file over in one step, and
// the clean-up of those a killed run left.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/fd.h"

// A file of ours in a lock directory under a name no program takes for a lock (LTMP., as
// UUCP names its temporaries, then our pid and a serial): our lock line, or only the name, to
// be swapped with a lock file. Removed with this object unless kept. While it lives it is
// held with an open file description lock, so that the clean-up of scratch files a killed
// run left (remove_leftover_scratches) knows a live one without trusting a pid.
class LockScratch {
 public:
  // with_line: holding our lock line, ready to be swapped in as our lock.
  LockScratch(const std::string& dir, bool with_line);
  ~LockScratch();
  LockScratch(const LockScratch&) = delete;
  LockScratch& operator=(const LockScratch&) = delete;

  static constexpr const char* SCRATCH_PREFIX = "LTMP.";

  bool made() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  dev_t dev() const { return dev_; }
  ino_t ino() const { return ino_; }
  // Whether the name still holds the file made here.
  bool still_ours() const;
  // Leaves whatever is under the name now where it is.
  void keep() { path_.clear(); }
  // The file made here, open; the scratch name no longer stands for it.
  Fd take_file() { return std::move(fd_); }

 private:
  // The serial of the next scratch name, counted over the whole process so that no two of
  // its scratch files, alive or left, ever share a name.
  static inline unsigned next_serial_ = 0;

  std::string path_;
  Fd fd_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// Whether a name is one LockScratch makes: LTMP., digits, '.', digits. UUCP's own
// temporaries (LTMP.pid) are another program's and never match.
bool scratch_name(std::string_view name);

// Removes the scratch files a killed run left in a lock directory: one of this user's that no
// process holds, older than an empty lock's grace, whose bytes name no live process (a stale
// lock that was being taken over, or our own line). A live lock of another program that sits
// under a scratch name for a moment, being judged, names its live owner and stays; another
// user's files are theirs to clear, whatever their names.
void remove_leftover_scratches(const std::string& dir);

// Puts an entry moved aside back under its name, without replacing anything put there since.
// Left where it is when that cannot be done: it may be another program's live lock.
void put_back(LockScratch& aside, const std::string& file);
