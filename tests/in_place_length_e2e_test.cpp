// A save written in place whose length changes, watched with strace on the real binary: the
// file's bytes and its length lie in different sectors, and a power loss can keep the one and
// lose the other. Between two flushes the save changes the bytes or the length, never both,
// and every flushed state reads as the old file or the new one (up to DOS's end-of-text
// mark); the QEMU power-loss boots replay the same saves on ext4 and vfat.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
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

const std::vector<std::string> FIELDS = {"ATS7=22", "", "", "14400", "Unlocked", "Com2"};

// strace -xx's "\x41\x54..." as bytes.
std::string unhex(const std::string& quoted) {
  std::string out;
  for (size_t i = 0; i + 3 < quoted.size(); i += 4) {
    out += static_cast<char>(std::stoi(quoted.substr(i + 2, 2), nullptr, 16));
  }
  return out;
}

// The file's bytes at each flush of it, replayed from the traced writes and length changes
// made on it, the first being the old file.
std::vector<std::string> flushed_states(const std::string& trace, const std::string& path,
                                        const std::string& old) {
  std::vector<std::string> states = {old};
  std::string file = old;
  // strace -xx gives the descriptor's path in hex too.
  std::string tag = "<";
  for (unsigned char ch : path) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    tag += std::string("\\x") + DIGITS[ch >> 4] + DIGITS[ch & 15];
  }
  tag += ">";
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    if (line.find(tag) == std::string::npos || line.find(" = -1 ") != std::string::npos) continue;
    if (line.find("pwrite64(") != std::string::npos) {
      const size_t open = line.find('"'), close = line.find('"', open + 1);
      const std::string data = unhex(line.substr(open + 1, close - open - 1));
      // pwrite64(fd, "...", count, offset) = n
      const size_t offset_at = line.find(", ", line.find(", ", close + 1) + 2) + 2;
      const size_t offset = std::stoul(line.substr(offset_at));
      if (file.size() < offset + data.size()) file.resize(offset + data.size(), '\0');
      file.replace(offset, data.size(), data);
    } else if (line.find("ftruncate(") != std::string::npos) {
      file.resize(std::stoul(line.substr(line.find(", ") + 2)), '\0');
    } else if (line.find("fsync(") != std::string::npos) {
      states.push_back(file);
    }
  }
  return states;
}

// How dialward (and DOS) read a state: up to a Ctrl-Z, and the LF after a CR no part of a
// line, so a file and the same file with its last LF given for a Ctrl-Z read alike.
bool reads_as(const std::string& state, const std::string& file) {
  if (state == file) return true;
  const size_t end = state.find('\x1a');
  if (end == std::string::npos) return false;
  const std::string text = state.substr(0, end);
  return text == file || (file.ends_with("\r\n") && text == file.substr(0, file.size() - 1));
}

std::string shown(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\x1a')
      out += "^Z";
    else if (c == '\0')
      out += "\\0";
    else
      out += c;
  }
  return out;
}

TEST(InPlaceLength, EachFlushChangesTheBytesOrTheLengthAndReadsAsOneOfTheFiles) {
  if (!strace_works()) GTEST_SKIP() << "strace cannot trace here";
  struct Case {
    const char* name;
    std::string value;
  };
  const Case cases[] = {
      {"longer", "ATS7=22 S0=1 M0"},
      {"shorter", "AT"},
      {"as long", "ATS7=33"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir, out;
    const std::string old = settings_file(FIELDS);
    dir.write_file("dialward.dat", old);
    // A second name, which a rename would part from the file: the save is written in place.
    ASSERT_EQ(link(dir.file_path("dialward.dat").c_str(), dir.file_path("other.dat").c_str()), 0);
    std::vector<std::string> fields = FIELDS;
    fields[0] = c.value;
    const std::string wanted = settings_file(fields);

    const std::string trace = out.file_path("trace");
    PtyProcess p(under_strace(dialward(dir, {"setup"}, Stdin::Pipe),
                              {"-y", "-xx", "-s", "65536", "-o", trace, "-e",
                               "trace=pwrite64,write,ftruncate,fsync,fdatasync"}));
    const PtyProcess::Exit exit = run_script(p, "\n1\n" + c.value + "\n7\n8\ny\n", 20s);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 1) << screen_dump(p);
    EXPECT_EQ(read_bytes(dir.file_path("other.dat")), wanted);

    const std::vector<std::string> states =
        flushed_states(read_bytes(trace).value_or(""), dir.file_path("dialward.dat"), old);
    ASSERT_GE(states.size(), 2u) << "no flush of the file";
    EXPECT_EQ(states.back(), wanted);
    for (size_t i = 0; i < states.size(); ++i) {
      const std::string& state = states[i];
      EXPECT_TRUE(reads_as(state, old) || reads_as(state, wanted))
          << "flush " << i << " leaves " << shown(state);
      if (i == 0) continue;
      // A power loss between the flushes can keep the new bytes under the old length: the
      // length stays, or the bytes it shares with the state before do.
      const std::string& before = states[i - 1];
      const size_t shared = std::min(before.size(), state.size());
      EXPECT_TRUE(before.size() == state.size() || before.compare(0, shared, state, 0, shared) == 0)
          << "between flushes " << i - 1 << " and " << i << " both the bytes and the length "
          << "change: " << shown(before) << " -> " << shown(state);
    }
  }
}

}  // namespace
