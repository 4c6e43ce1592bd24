// A save written in place (a file with another name) holds the file alone while it writes,
// and dialward's loads share it: a load meanwhile, or another save in place, meets the old
// file or the new one, never a moment between two of the save's writes. strace widens the
// moments that are otherwise a few microseconds wide (a load's reads, a save's flushes) and
// tells when one process is inside them, so another can be started there; what is checked is
// only what each one ends with.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "dialward_options.h"
#include "dialward_text.h"
#include "faults.h"
#include "files.h"
#include "processes.h"
#include "pty_process.h"
#include "screens.h"
#include "settings_file.h"
#include "temp_dir.h"

using namespace std::chrono_literals;
using namespace file_faults;

namespace {

using Stdin = PtyProcess::Options::Stdin;

// Waits, within a bound against hangs, until a trace holds a line with both texts.
bool wait_for_traced(const std::string& trace, const std::string& a, const std::string& b) {
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < give_up) {
    const std::string text = read_bytes(trace).value_or("");
    for (size_t at = 0; (at = text.find(a, at)) != std::string::npos; ++at) {
      const size_t start = text.rfind('\n', at), end = text.find('\n', at);
      const std::string line = text.substr(start == std::string::npos ? 0 : start,
                                           end == std::string::npos ? std::string::npos : end);
      if (line.find(b) != std::string::npos) return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// The file with a second name, so that saves write it in place.
void lay_linked(const TempDir& dir, const std::string& bytes) {
  dir.write_file("dialward.dat", bytes);
  ASSERT_EQ(link(dir.file_path("dialward.dat").c_str(), dir.file_path("other.dat").c_str()), 0);
}

std::vector<std::string> with_first(std::string first) {
  std::vector<std::string> fields = OLD_FIELDS;
  fields[0] = std::move(first);
  return fields;
}

Values values_of(const std::vector<std::string>& fields) {
  Values v;
  for (size_t i = 0; i < v.size(); ++i) v[i] = fields[i];
  return v;
}

TEST(SavedInPlace, ALoadMeanwhileReadsTheOldFileWhole) {
  if (!strace_works()) GTEST_SKIP() << "strace cannot trace here";
  TempDir dir, out;
  // Far longer than one read, so the load reads it in several; its six lines over and over,
  // each group 44 bytes, which no read's end falls on: a load cut short between two reads
  // ends inside a group and reads as neither file.
  const std::string group = settings_file(OLD_FIELDS);
  ASSERT_EQ(group.size(), 44u);
  write_repeated(dir.file_path("dialward.dat"), group, 10 * 65536 - 2000, "");
  ASSERT_EQ(link(dir.file_path("dialward.dat").c_str(), dir.file_path("other.dat").c_str()), 0);

  // The loading setup's reads each take 150 ms longer, so its load lasts over a second.
  const std::string trace = out.file_path("trace");
  PtyProcess loading(
      under_strace(dialward(dir, {"setup"}, Stdin::Pipe),
                   {"-y", "-o", trace, "-e", "trace=read", "-e", "inject=read:delay_exit=150000"}));
  loading.send("\n");
  // Its first read of the file is done, its next ones are to come: the save starts now.
  ASSERT_TRUE(wait_for_traced(trace, "dialward.dat>", "= 65536")) << read_file(trace);
  const std::vector<std::string> saved = with_first("NEW VALUE");
  PtyProcess saving(dialward(dir, {"setup"}, Stdin::Pipe));
  saving.send(SAVE_AND_LEAVE);
  saving.close_stdin();

  EXPECT_TRUE(settle_on(loading, menu_screen(values_of(OLD_FIELDS)), 30s))
      << "the load met the save: " << screen_dump(loading);
  loading.close_stdin();
  EXPECT_EQ(loading.wait_exit(20s).status, 255);
  const PtyProcess::Exit exit = saving.wait_exit(30s);
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 1) << screen_dump(saving);
  EXPECT_EQ(read_bytes(dir.file_path("other.dat")), settings_file(saved));
}

TEST(SavedInPlace, TwoSetupsSavingAtOnceLeaveOneOfTheirFilesWhole) {
  if (!strace_works()) GTEST_SKIP() << "strace cannot trace here";
  TempDir dir, out;
  lay_linked(dir, settings_file(OLD_FIELDS));
  // The first setup shortens the file, in flushed steps that each take 600 ms longer; the
  // second lengthens it, starting while the first is between its first write and its flush.
  // Unheld, the first's cut and its last LF land in the second's bytes.
  const std::vector<std::string> shorter = with_first("A"),
                                 longer = with_first(std::string(40, 'B'));
  const std::string trace = out.file_path("trace");
  PtyProcess first(under_strace(
      dialward(dir, {"setup"}, Stdin::Pipe),
      {"-y", "-o", trace, "-e", "trace=pwrite64,fsync", "-e", "inject=fsync:delay_enter=600000"}));
  first.send("\n1\nA\n7\n8\ny\n");
  first.close_stdin();
  ASSERT_TRUE(wait_for_traced(trace, "pwrite64(", "dialward.dat>")) << read_file(trace);
  PtyProcess second(dialward(dir, {"setup"}, Stdin::Pipe));
  second.send("\n1\n" + longer[0] + "\n7\n8\ny\n");
  second.close_stdin();

  for (PtyProcess* p : {&first, &second}) {
    const PtyProcess::Exit exit = p->wait_exit(30s);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 1) << screen_dump(*p);
  }
  const std::string now = read_bytes(dir.file_path("other.dat")).value_or("");
  EXPECT_TRUE(now == settings_file(shorter) || now == settings_file(longer)) << now;
  // And dialward's own load reads it as that file.
  PtyProcess loading(dialward(dir, {"setup"}, Stdin::Pipe));
  loading.send("\n");
  EXPECT_TRUE(
      settle_on(loading, menu_screen(values_of(now == settings_file(shorter) ? shorter : longer))))
      << screen_dump(loading);
  loading.close_stdin();
  EXPECT_EQ(loading.wait_exit(20s).status, 255);
}

TEST(SavedInPlace, AFileHeldPastTheBoundEndsTheRunWithStatus5) {
  struct Case {
    const char* name;
    short held_as;  // the lock another process keeps on the file
    std::vector<std::string> args;
    std::string keys;
    std::string error;
  };
  const Case cases[] = {
      {"a load, the file held as a save holds it",
       F_WRLCK,
       {"init"},
       "",
       "Runtime error 005 at load_settings."},
      {"a save in place, the file held as loads hold it",
       F_RDLCK,
       {"setup"},
       SAVE_AND_LEAVE,
       "Runtime error 005 at save_settings."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    lay_linked(dir, settings_file(OLD_FIELDS));
    // By a process that never lets it go (this one, through a description of its own).
    const int held = open(dir.file_path("dialward.dat").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    struct flock lock {};
    lock.l_type = c.held_as;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(held, F_OFD_SETLK, &lock), 0);
    PtyProcess p(dialward(dir, c.args, Stdin::Pipe));
    p.send(c.keys);
    const PtyProcess::Exit exit = p.wait_exit(40s);
    close(held);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 5) << screen_dump(p);
    EXPECT_TRUE(p.shows(c.error)) << screen_dump(p);
    EXPECT_EQ(read_bytes(dir.file_path("dialward.dat")), settings_file(OLD_FIELDS));
  }
}

TEST(SavedInPlace, ATerminationSignalEndsTheWaitForAHeldFile) {
  TempDir dir;
  dir.write_file("dialward.dat", settings_file(OLD_FIELDS));
  const int held = open(dir.file_path("dialward.dat").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(held, F_OFD_SETLK, &lock), 0);
  PtyProcess p(dialward(dir, {"init"}));
  // Its first sleep is the wait for the file.
  ASSERT_TRUE(wait_until_asleep(p.pid(), 10s));
  kill(p.pid(), SIGTERM);
  const PtyProcess::Exit exit = p.wait_exit(40s);
  close(held);
  EXPECT_EQ(exit.signal, SIGTERM);
  EXPECT_FALSE(p.shows("Runtime error")) << screen_dump(p);
}

}  // namespace
