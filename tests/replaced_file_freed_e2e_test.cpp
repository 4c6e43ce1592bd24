// The replaced file's space is freed within the save, watched with strace on the real binary:
// the save's last hold on the old file (the descriptor it resolved the name with) is let go
// after the renamed file's flush, which puts the entry naming the new file on disk, and before
// the directory's flush, which on FAT writes the allocation table. Held past the save, the old
// file's clusters are freed only at a later writeback, and a power loss meanwhile leaves them
// for fsck.fat to salvage as FSCKnnnn.REC beside the file (the vfat power-loss boots replay it).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "bytes.h"
#include "dialward_options.h"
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

// The index of the first line at or after `from` holding every one of `texts`, or -1.
int find(const std::vector<std::string>& lines, size_t from,
         const std::vector<std::string>& texts) {
  for (size_t i = from; i < lines.size(); ++i) {
    bool all = true;
    for (const std::string& text : texts) all = all && lines[i].find(text) != std::string::npos;
    if (all) return static_cast<int>(i);
  }
  return -1;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

TEST(ReplacedFile, IsLetGoBetweenTheRenamedFilesFlushAndTheDirectorys) {
  if (!strace_works()) GTEST_SKIP() << "strace cannot trace here";
  TempDir dir, out;
  dir.write_file("dialward.dat", settings_file(OLD_FIELDS));
  const std::string trace = out.file_path("trace");
  PtyProcess p(under_strace(
      dialward(dir, {"setup"}, Stdin::Pipe),
      {"-y", "-o", trace, "-e", "trace=openat,close,fsync,rename,renameat,renameat2"}));
  const PtyProcess::Exit exit = run_script(p, SAVE_AND_LEAVE, 20s);
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 1) << screen_dump(p);
  std::vector<std::string> saved = OLD_FIELDS;
  saved[0] = "NEW VALUE";
  EXPECT_EQ(read_bytes(dir.file_path("dialward.dat")), settings_file(saved));

  std::vector<std::string> lines;
  std::istringstream in(read_bytes(trace).value_or(""));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const int rename = find(lines, 0, {"rename", "\"dialward.dat\")"});
  ASSERT_GE(rename, 0) << joined(lines);
  // The last look at the old file by its name before the rename: "= 5</dir/dialward.dat>".
  int hold = -1;
  for (int i = find(lines, 0, {"\"dialward.dat\"", "O_PATH"}); i >= 0 && i < rename;
       i = find(lines, static_cast<size_t>(i) + 1, {"\"dialward.dat\"", "O_PATH"})) {
    hold = i;
  }
  ASSERT_GE(hold, 0) << joined(lines);
  const std::string& opened = lines[static_cast<size_t>(hold)];
  const size_t result = opened.rfind("= ") + 2;
  const std::string fd = opened.substr(result, opened.find('<', result) - result);
  const int file_flush = find(lines, static_cast<size_t>(rename) + 1, {"fsync("});
  const int dir_flush =
      find(lines, static_cast<size_t>(rename) + 1, {"fsync(", "<" + dir.path() + ">)"});
  const int let_go = find(lines, static_cast<size_t>(rename) + 1, {"close(" + fd + "<"});
  ASSERT_GE(file_flush, 0) << joined(lines);
  ASSERT_GT(dir_flush, file_flush) << joined(lines);
  ASSERT_GE(let_go, 0) << joined(lines);
  EXPECT_GT(let_go, file_flush) << joined(lines);
  EXPECT_LT(let_go, dir_flush) << "the old file is held past the directory's flush\n"
                               << joined(lines);
}

}  // namespace
