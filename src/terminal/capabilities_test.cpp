// The terminal description read defensively: parameters filled in exactly as terminfo's own
// evaluation does for every installed description, and hostile capabilities treated as
// missing, their delays capped, never a crash or a large allocation.
#include "terminal/capabilities.h"

#include <gtest/gtest.h>
#include <term.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "terminal/terminfo.h"

namespace {

// Every description installed here, by name.
std::vector<std::string> installed_terminals() {
  std::vector<std::string> names;
  for (const char* dir : {"/lib/terminfo", "/usr/share/terminfo", "/etc/terminfo"}) {
    std::error_code ec;
    for (const auto& letter : std::filesystem::directory_iterator(dir, ec)) {
      for (const auto& entry : std::filesystem::directory_iterator(letter.path(), ec)) {
        names.push_back(entry.path().filename().string());
      }
    }
  }
  return names;
}

TEST(Capabilities, ParametersAsTerminfoFillsThemIn) {
  const std::vector<std::string> names = installed_terminals();
  ASSERT_FALSE(names.empty()) << "no terminal descriptions installed";
  const std::vector<std::string> must_work = {"xterm-256color", "vt100", "linux", "screen-256color",
                                              "ansi"};
  size_t compared = 0;
  for (const std::string& name : names) {
    if (!terminfo::load(name.c_str(), STDOUT_FILENO)) continue;
    SCOPED_TRACE(name);
    const bool needed = std::find(must_work.begin(), must_work.end(), name) != must_work.end();
    for (const char* cap_name : {"cup", "setaf", "setab"}) {
      const char* cap = terminfo::string_cap(cap_name);
      if (!cap) continue;
      const std::string copy = cap;
      const bool two = std::string(cap_name) == "cup";
      for (int a = 0; a < (two ? 25 : 16); ++a) {
        for (int b = 0; b < (two ? 80 : 1); ++b) {
          const auto ours = capabilities::expand(copy, a, b);
          if (needed) {
            ASSERT_TRUE(ours) << cap_name << " " << a << "," << b;
          }
          if (!ours) continue;
          const char* theirs = two ? tiparm(copy.c_str(), a, b) : tiparm(copy.c_str(), a);
          ASSERT_TRUE(theirs);
          ASSERT_EQ(*ours, std::string(theirs)) << cap_name << " " << a << "," << b;
          ++compared;
        }
      }
    }
  }
  EXPECT_GT(compared, 0u);
}

TEST(Capabilities, UnusableParameterisedCapabilities) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"cut short after %", "\x1b[%p1%"},
      {"a string parameter", "\x1b[%p1%s"},
      {"a string length", "%p1%l%d"},
      {"an operation on an empty stack", "%+%d"},
      {"a number with an empty stack", "\x1b[%dH"},
      {"an unknown operation", "%p1%z"},
      {"a parameter out of range", "%p0%d"},
      {"a wide field", "%p1%999999999d"},
      {"a long precision", "%p1%.100d"},
      {"an unterminated constant", "%{12"},
      {"a stack that overflows",
       [] {
         std::string s;
         for (int i = 0; i < 40; ++i) s += "%p1";
         return s;
       }()},
      {"a result far longer than a control",
       [] {
         std::string s;
         for (int i = 0; i < 100; ++i) s += "%p1%10d";
         return s;
       }()},
  };
  for (const auto& [what, cap] : cases) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(capabilities::expand(cap, 3, 4));
  }
  // %{} wraps rather than overflowing.
  EXPECT_EQ(capabilities::expand("%{99999999999}%{2}%*%d"), std::to_string(-2));
  EXPECT_EQ(capabilities::expand("%p1%{0}%/%d", 5), "0");
  EXPECT_EQ(capabilities::expand("%p1%:-4d|", 7), "7   |");
}

TEST(Capabilities, DelaysCappedAndNoPadWithoutAPadCharacter) {
  capabilities::Padding padding;
  padding.baud = 38400;
  padding.wanted = true;
  const size_t max_pad = capabilities::MAX_DELAY_MS * 38400 / 10000;
  // 38400 baud is 3.84 characters a millisecond.
  EXPECT_EQ(capabilities::pad("x$<99999999>", padding).size(), 1 + max_pad);
  EXPECT_EQ(capabilities::pad("x$<99999999999999999999999>", padding).size(), 1 + max_pad);
  EXPECT_EQ(capabilities::pad("$<900>$<900>$<900*>", padding, 25).size(), max_pad);
  EXPECT_EQ(capabilities::pad("x$<-5>", padding), "x");
  EXPECT_EQ(capabilities::pad("x$<-99999999/>y", padding), "xy");
  EXPECT_EQ(capabilities::pad("x$<ab>", padding), "x$<ab>");
  EXPECT_EQ(capabilities::pad("x$<", padding), "x$<");
  EXPECT_EQ(capabilities::pad("x$<5", padding), "x$<5");
  padding.possible = false;
  EXPECT_EQ(capabilities::pad("x$<50/>y", padding), "xy");
}

TEST(Capabilities, AnUnusableCupMeansNoCup) {
  TerminalDescription d;
  d.cup = "\x1b[%p1%";
  d.setaf = "\x1b[3%p1%s";
  d.sgr0 = "\x1b[m";
  TerminalCaps caps = capabilities::caps_from(d, 38400);
  EXPECT_FALSE(caps.cup);
  EXPECT_FALSE(caps.setaf);
  EXPECT_EQ(caps.sgr0, "\x1b[m");
  // One that fails only for some values is not used either.
  d.cup = "%p1%{20}%>%t%p1%s%e\x1b[%i%p1%d;%p2%dH%;";
  EXPECT_FALSE(capabilities::caps_from(d, 38400).cup);
  d.cup = "\x1b[%i%p1%d;%p2%dH";
  caps = capabilities::caps_from(d, 38400);
  ASSERT_TRUE(caps.cup);
  EXPECT_EQ(caps.cup(24, 79), "\x1b[25;80H");
  // npc: a mandatory delay has no pad characters to be made of.
  d.cup = "\x1b[%i%p1%d;%p2%dH$<5/>";
  d.npc = true;
  EXPECT_EQ(capabilities::caps_from(d, 38400).cup(0, 0), "\x1b[1;1H");
}

}  // namespace
