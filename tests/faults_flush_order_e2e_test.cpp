// The order in which a save reaches the disk, watched with strace on the real binary: on FAT
// a renamed file's directory entry is written with the file, not with the directory, so after
// the rename the file itself is flushed again, then the directory; a file written in place
// gets its new bytes, then its length, then the flush.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "bytes.h"
#include "dialward_options.h"
#include "dialward_text.h"
#include "e2e.h"
#include "faults.h"
#include "files.h"
#include "pty_process.h"
#include "screens.h"
#include "settings_file.h"
#include "steps.h"
#include "temp_dir.h"

using namespace std::chrono_literals;
using namespace file_faults;

namespace {

using Stdin = PtyProcess::Options::Stdin;

// The traced calls of one run, one a line, with each descriptor's path (strace -y).
std::vector<std::string> traced_save(const TempDir& dir, const std::string& calls,
                                     const std::string& script, int& status) {
  TempDir out;
  const std::string trace = out.file_path("trace");
  PtyProcess p(under_strace(dialward(dir, {"setup"}, Stdin::Pipe),
                            {"-y", "-o", trace, "-e", "trace=" + calls}));
  const PtyProcess::Exit exit = run_script(p, script, 20s);
  status = exit.exited ? exit.status : -1;
  std::vector<std::string> lines;
  std::istringstream in(read_bytes(trace).value_or(""));
  for (std::string line; std::getline(in, line);) {
    // The calls that succeeded.
    if (line.find(" = -1 ") == std::string::npos) lines.push_back(line);
  }
  return lines;
}

// The index of the first line at or after `from` of a call whose name starts with `call`
// (after strace's pid) and which holds `text`, or -1.
int find_line(const std::vector<std::string>& lines, size_t from, const std::string& call,
              const std::string& text) {
  for (size_t i = from; i < lines.size(); ++i) {
    // strace pads the pid to its widest so far ("123  fsync(..."): the call follows the blanks.
    const size_t name = lines[i].find_first_not_of(' ', lines[i].find(' '));
    if (name != std::string::npos && lines[i].compare(name, call.size(), call) == 0 &&
        lines[i].find(text, name) != std::string::npos) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// The descriptor a traced call was made on: "fsync(7</tmp/...>)" is "7".
std::string descriptor_of(const std::string& line) {
  const size_t open = line.find('(') + 1;
  return line.substr(open, line.find('<', open) - open);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

TEST(FlushOrder, TheRenamedFileIsFlushedAfterTheRenameThenTheDirectory) {
  if (!strace_works()) GTEST_SKIP() << "strace cannot trace here";
  struct Case {
    const char* name;
    bool file_exists;
    std::string script;
    int status;
  };
  const std::vector<Case> cases = {
      {"a save", true, SAVE_AND_LEAVE, 1},
      {"the first-run defaults", false, "\n8\ny\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.file_exists) dir.write_file("dialward.dat", settings_file(OLD_FIELDS));
    int status = 0;
    const std::vector<std::string> lines =
        traced_save(dir, "fsync,fdatasync,rename,renameat,renameat2", c.script, status);
    EXPECT_EQ(status, c.status);
    const int rename = find_line(lines, 0, "rename", "\"dialward.dat\"");
    ASSERT_GE(rename, 0) << joined(lines);
    // The new file was flushed before the rename, under its temporary name or none.
    int before = -1;
    for (int i = find_line(lines, 0, "fsync", "("); i >= 0 && i < rename;
         i = find_line(lines, static_cast<size_t>(i) + 1, "fsync", "(")) {
      before = i;
    }
    ASSERT_GE(before, 0) << joined(lines);
    const std::string file = "fsync(" + descriptor_of(lines[before]) + "<";
    const int file_flush = find_line(lines, static_cast<size_t>(rename) + 1, "fsync", file);
    ASSERT_GE(file_flush, 0) << "the renamed file is not flushed after the rename\n"
                             << joined(lines);
    const int dir_flush =
        find_line(lines, static_cast<size_t>(rename) + 1, "fsync", "<" + dir.path() + ">)");
    EXPECT_GT(dir_flush, file_flush) << joined(lines);
    EXPECT_EQ(save_temporaries(dir.path()), std::vector<std::string>{});
  }
}

TEST(FlushOrder, AFailedFlushOfTheDirectoryAfterTheFilesIsTheSavesFailure) {
  if (!strace_works()) GTEST_SKIP() << "strace cannot trace here";
  // The flushes of a save: the new file's, the renamed file's, the directory's.
  TempDir dir;
  dir.write_file("dialward.dat", settings_file(OLD_FIELDS));
  PtyProcess p(under_strace(
      dialward(dir, {"setup"}, Stdin::Pipe),
      {"-o", "/dev/null", "-e", "trace=fsync", "-e", "inject=fsync:error=EIO:when=3"}));
  const PtyProcess::Exit exit = run_script(p, SAVE_AND_LEAVE, 20s);
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 160) << screen_dump(p);
  EXPECT_TRUE(p.shows("Runtime error 160 at save_settings.")) << screen_dump(p);
  std::vector<std::string> saved = OLD_FIELDS;
  saved[0] = "NEW VALUE";
  EXPECT_EQ(read_bytes(dir.file_path("dialward.dat")), settings_file(saved));
  EXPECT_EQ(save_temporaries(dir.path()), std::vector<std::string>{});
}

TEST(FlushOrder, AFileWrittenInPlaceGetsItsBytesThenItsLengthThenTheFlush) {
  if (!strace_works()) GTEST_SKIP() << "strace cannot trace here";
  TempDir dir;
  // Longer than what is saved (past the Ctrl-Z that ends it), so the length is cut.
  dir.write_file("dialward.dat", settings_file(OLD_FIELDS) + "\x1a" + std::string(600, 'x'));
  ASSERT_EQ(link(dir.file_path("dialward.dat").c_str(), dir.file_path("other.dat").c_str()), 0);
  int status = 0;
  const std::vector<std::string> lines = traced_save(
      dir, "openat,pwrite64,ftruncate,fsync,rename,renameat,renameat2", SAVE_AND_LEAVE, status);
  EXPECT_EQ(status, 1);
  const std::string file = "<" + dir.file_path("dialward.dat") + ">";
  EXPECT_EQ(find_line(lines, 0, "rename", "dialward.dat"), -1) << joined(lines);
  EXPECT_EQ(find_line(lines, 0, "openat", "O_TRUNC"), -1) << joined(lines);
  const int write = find_line(lines, 0, "pwrite64", file);
  ASSERT_GE(write, 0) << joined(lines);
  const int length = find_line(lines, static_cast<size_t>(write) + 1, "ftruncate", file);
  ASSERT_GE(length, 0) << joined(lines);
  EXPECT_GE(find_line(lines, static_cast<size_t>(length) + 1, "fsync", file), 0) << joined(lines);
  std::vector<std::string> saved = OLD_FIELDS;
  saved[0] = "NEW VALUE";
  EXPECT_EQ(read_bytes(dir.file_path("other.dat")), settings_file(saved));
}

}  // namespace
