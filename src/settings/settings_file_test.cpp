/*
 * Checks the settings parser in memory, without a file or a console. A string is wrapped as a byte
 * source that hands it out in pieces of a chosen size, and the resulting record is flattened into
 * a list in file order, so that expectations can be plain lists.
 */
#include "settings/settings_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Feeds the bytes in pieces of the given size, so values cut across reads are covered.
Settings read_bytes(const std::string& bytes, size_t piece = 7, Settings start = {}) {
  size_t pos = 0;
  ByteSource source = [&](char* buffer, size_t size) -> ssize_t {
    // At the end of the string the last term is 0, which the parser takes as the end of the
    // source: 10 bytes in pieces of 7 arrive as 7, 3, 0.
    size_t n = std::min({size, piece, bytes.size() - pos});
    std::memcpy(buffer, bytes.data() + pos, n);
    pos += n;
    return static_cast<ssize_t>(n);
  };
  EXPECT_EQ(0, read_settings(source, start));
  return start;
}

std::vector<std::string> fields(const Settings& s) {
  std::vector<std::string> out;
  for (SettingField f : SETTING_FIELDS) out.push_back(s.*f);
  return out;
}

using Fields = std::vector<std::string>;

TEST(SettingsReader, Cases) {
  struct Case {
    const char* name;
    std::string bytes;
    Fields expected;
  };
  const std::string a100(100, 'a');
  const Case cases[] = {
      {"the default file",
       "ATZ\r\n\r\n\r\n14400\r\nUnlocked\r\nCom2\r\n",
       {"ATZ", "", "", "14400", "Unlocked", "Com2"}},
      {"no final line end", "1\r\n2\r\n3\r\n4\r\n5\r\n6", {"1", "2", "3", "4", "5", "6"}},
      {"CR alone ends a line", "1\r2\r3\r4\r5\r6\r", {"1", "2", "3", "4", "5", "6"}},
      {"only one LF is skipped", "1\r\n\n2\r\n", {"1", "\n2", "", "", "", ""}},
      {"one line: the rest empty", "ATZ\r\n", {"ATZ", "", "", "", "", ""}},
      {"100 characters keep 80; next line next field",
       a100 + "\r\nB\r\n",
       {std::string(80, 'a'), "B", "", "", "", ""}},
      {"LF-only lines are one value", "ATZ\nATM0\nx\n", {"ATZ\nATM0\nx\n", "", "", "", "", ""}},
      {"seven lines: a second group",
       "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n",
       {"7", "", "", "", "", ""}},
      {"ctrl-z in a group ends the file",
       "1\r\n2\r\n3\x1a"
       "4\r\n5\r\n6\r\n",
       {"1", "2", "3", "", "", ""}},
      {"ctrl-z after a group",
       "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n\x1a"
       "7\r\n",
       {"1", "2", "3", "4", "5", "6"}},
      {"bytes kept as they are",
       std::string("\x1b[2J\x00\xff\r\n", 7),
       {std::string("\x1b[2J\x00\xff", 6), "", "", "", "", ""}},
  };
  // Each case runs twice, cut into sevens and then whole. In sevens, the value of 100 characters
  // spans 15 reads, so the limit of 80 has to hold across refills.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, fields(read_bytes(c.bytes)));
    EXPECT_EQ(c.expected, fields(read_bytes(c.bytes, 65536)));
  }
}

// How the bytes arrive, a byte at a time or in one read, does not change what is read.
TEST(SettingsReader, PiecesOfAnySizeReadTheSame) {
  const std::string pieces[] = {"ATZ", "", "x", "\n", "\r", "\r\n", "\r\n\n", "\x1a"};
  uint32_t seed = 12345;
  for (int round = 0; round < 300; ++round) {
    std::string bytes;
    int n = 10 + round % 90;
    for (int i = 0; i < n; ++i) {
      // The seed is fixed and unsigned arithmetic wraps, so each run of the test builds the same
      // inputs and a failing round can be repeated.
      seed = seed * 1103515245u + 12345u;
      // Rounds divisible by 3 draw from all eight pieces. The others leave out the last one,
      // Ctrl-Z, which would end the text early and leave the bytes after it unread.
      const std::string& piece = pieces[(seed >> 16) % (round % 3 ? 7 : 8)];
      bytes += piece;
      if ((seed >> 8) % 3 == 0) bytes += "\r\n";
    }
    SCOPED_TRACE(round);
    EXPECT_EQ(fields(read_bytes(bytes, 1)), fields(read_bytes(bytes, 65536)));
  }
  std::string many;
  for (int group = 0; group < 1000; ++group) many += "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n";
  EXPECT_EQ((Fields{"1", "2", "3", "4", "5", "6"}), fields(read_bytes(many, 65536)));
  // The tail starts a new group, so its two lines fill the first two fields and the other four
  // become empty instead of keeping 3 to 6.
  EXPECT_EQ((Fields{"a", "b", "", "", "", ""}), fields(read_bytes(many + "a\r\nb", 65536)));
}

TEST(SettingsReader, EmptyOrCtrlZFirstKeepsEarlierValues) {
  for (std::string bytes : {std::string(), std::string("\x1a"
                                                       "ATZ\r\n")}) {
    // The text is at its end before the first group starts, so no field is assigned. Starting from
    // the defaults makes that visible.
    EXPECT_EQ(DEFAULT_SETTINGS, read_bytes(bytes, 7, DEFAULT_SETTINGS));
  }
}

TEST(SettingsReader, AReadErrorIsReported) {
  // EIO is not retried as EINTR would be, so the first fill fails and the error comes back with no
  // group read.
  ByteSource failing = [](char*, size_t) -> ssize_t {
    errno = EIO;
    return -1;
  };
  Settings s;
  EXPECT_EQ(EIO, read_settings(failing, s));
}

}  // namespace
