// A save by rename keeps the file's inode flags (chattr) that a user sets: the new file gets
// them before it takes the old one's place, and loses those it got from its directory alone.
// A file that is immutable or append-only cannot be saved, as before. The flags are set and
// read with the kernel's own calls, on a directory of the real disk (tmpfs takes few flags).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dialward_options.h"
#include "dialward_text.h"
#include "faults.h"
#include "files.h"
#include "pty_process.h"
#include "screens.h"
#include "settings_file.h"
#include "steps.h"

using namespace std::chrono_literals;
using namespace file_faults;

namespace {

using Stdin = PtyProcess::Options::Stdin;

// A scratch directory on a file system that keeps inode flags: under /tmp, or beside the
// test where /tmp is a tmpfs.
class DiskDir {
 public:
  DiskDir() {
    struct statfs fs {};
    const bool tmpfs = statfs("/tmp", &fs) == 0 && fs.f_type == TMPFS_MAGIC;
    std::string pattern = tmpfs ? std::filesystem::current_path().string() + "/inode-flags-XXXXXX"
                                : "/tmp/dialward-test-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp " + pattern);
    path_ = pattern;
  }
  ~DiskDir() {
    // Flags that would keep the files from being removed first.
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      set_flags(entry.path().string(), 0);
    }
    set_flags(path_, 0);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  DiskDir(const DiskDir&) = delete;
  DiskDir& operator=(const DiskDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file_path(const std::string& name) const { return path_ + "/" + name; }

  static std::optional<int> flags(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int flags = 0;
    const bool read = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (fd >= 0) close(fd);
    return read ? std::optional<int>(flags) : std::nullopt;
  }
  // False where the file system or the process cannot set them.
  static bool set_flags(const std::string& path, int flags) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const bool set = fd >= 0 && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0) close(fd);
    return set && DiskDir::flags(path).value_or(0) == flags;
  }

 private:
  std::string path_;
};

struct Saved {
  PtyProcess::Exit exit;
  std::string screen;
};
Saved save_in(const DiskDir& dir) {
  PtyProcess p(dialward(dir.path(), {"setup"}, Stdin::Pipe));
  const PtyProcess::Exit exit = run_script(p, SAVE_AND_LEAVE);
  return {exit, screen_dump(p)};
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(InodeFlags, AreKeptByASaveByRename) {
  struct Case {
    const char* name;
    int flags;
  };
  const Case cases[] = {
      {"+S, synchronous writes", FS_SYNC_FL},
      {"+d, no dump", FS_NODUMP_FL},
      {"+A, no access times", FS_NOATIME_FL},
      {"+s, secure deletion", FS_SECRM_FL},
      {"+u, undeletion", FS_UNRM_FL},
      {"+c, compressed", FS_COMPR_FL},
      {"+j, data journaling", FS_JOURNAL_DATA_FL},
      {"+C, no copy on write", FS_NOCOW_FL},
      {"+S +d +A together", FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL},
  };
  std::vector<std::string> saved = OLD_FIELDS;
  saved[0] = "NEW VALUE";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiskDir dir;
    const std::string file = dir.file_path("dialward.dat");
    write_file(file, settings_file(OLD_FIELDS));
    const std::optional<int> had = DiskDir::flags(file);
    if (!had || !DiskDir::set_flags(file, *had | c.flags)) {
      std::printf("skipped %s: this file system or process cannot set it\n", c.name);
      continue;
    }
    const ino_t before = inode_of(file);
    const Saved s = save_in(dir);
    EXPECT_TRUE(s.exit.exited);
    EXPECT_EQ(s.exit.status, 1) << s.screen;
    EXPECT_EQ(read_bytes(file), settings_file(saved));
    EXPECT_NE(inode_of(file), before) << "not saved by rename";
    EXPECT_EQ(DiskDir::flags(file).value_or(0) & c.flags, c.flags);
    EXPECT_EQ(save_temporaries(dir.path()), std::vector<std::string>{});
  }
}

TEST(InodeFlags, ThoseANewFileGetsFromItsDirectoryAloneAreTakenOff) {
  DiskDir dir;
  const std::string file = dir.file_path("dialward.dat");
  write_file(file, settings_file(OLD_FIELDS));
  const int had = DiskDir::flags(file).value_or(0);
  // New files in a directory with +A and +d are given them; the old file has neither.
  const int dir_flags = DiskDir::flags(dir.path()).value_or(0);
  if (!DiskDir::set_flags(dir.path(), dir_flags | FS_NOATIME_FL | FS_NODUMP_FL)) {
    GTEST_SKIP() << "this file system cannot set +A +d on a directory";
  }
  const Saved s = save_in(dir);
  EXPECT_EQ(s.exit.status, 1) << s.screen;
  EXPECT_EQ(DiskDir::flags(file).value_or(-1), had);
}

TEST(InodeFlags, AnImmutableOrAppendOnlyFileIsNotSaved) {
  const std::pair<const char*, int> cases[] = {
      {"+i, immutable", FS_IMMUTABLE_FL},
      {"+a, append only", FS_APPEND_FL},
  };
  for (const auto& [name, flag] : cases) {
    SCOPED_TRACE(name);
    DiskDir dir;
    const std::string file = dir.file_path("dialward.dat");
    write_file(file, settings_file(OLD_FIELDS));
    const int had = DiskDir::flags(file).value_or(0);
    if (!DiskDir::set_flags(file, had | flag)) {
      std::printf("skipped %s: setting it takes root on a file system that has it\n", name);
      continue;
    }
    const Saved s = save_in(dir);
    EXPECT_EQ(s.exit.status, 5) << s.screen;
    EXPECT_NE(s.screen.find("Runtime error 005 at save_settings."), std::string::npos) << s.screen;
    EXPECT_EQ(read_bytes(file), settings_file(OLD_FIELDS));
    EXPECT_EQ(DiskDir::flags(file).value_or(0), had | flag);
    EXPECT_EQ(save_temporaries(dir.path()), std::vector<std::string>{});
  }
}

}  // namespace
