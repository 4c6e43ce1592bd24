// The terminal description read defensively: parameters filled in exactly as terminfo's own
// evaluation (tiparm) fills them in, for every value a screen can need, under every installed
// description and the tests' own (tests/terminfo), and hostile capabilities treated as
// missing, their delays capped, never a crash or a large allocation.
#include "terminal/capabilities.h"
// clang-format off
// Before term.h, whose capability macros (cursor_visible, ...) would rewrite names in it.
#include "terminal/terminfo.h"
// clang-format on

#include <gtest/gtest.h>
#include <stdlib.h>
#include <term.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Set by tiparm when the stack it evaluates on overflows or underflows (it makes up a 0 or
// drops the value, and goes on).
extern "C" int _nc_tparm_err;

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

// The tests' own descriptions, compiled by the build (tests/terminfo/parameters.src).
const std::vector<std::string> OWN_TERMINALS = {
    "dw-fields", "dw-chars", "dw-statics", "dw-chains", "dw-arith", "dw-termcap", "dw-defensive"};

// A directory's descriptions in place of the installed ones while it lives.
class TerminfoDirectory {
 public:
  explicit TerminfoDirectory(const char* dir) { setenv("TERMINFO", dir, 1); }
  ~TerminfoDirectory() { unsetenv("TERMINFO"); }
};

// The values a screen can need of a parameter, as the capability table gives them: rows and
// columns of the 80x25 screen (a column one past the last for the moves along a row), every
// character, the colours the terminal has (16 at most), and of a row of any terminal the
// screen's rows, or every row of a terminal up to 100 rows for the scroll region's bottom.
int values_tried(capability::Values v, bool second, int colours) {
  if (v == capability::ANY_ROW && second) return 100;
  return capability::checked_count(v, colours);
}

// The parameterised capabilities of the table.
bool parameterised(const DescribedCapability& c) {
  return std::holds_alternative<DescribedCapability::String>(c.field) &&
         c.first != capability::NONE;
}

// Where the evaluator treats a capability as missing, the defensive rule that says so
// (parameters.h), found from the capability's text; none when no rule of that kind applies.
std::optional<std::string> rule_in_text(const std::string& cap) {
  for (size_t i = 0; i < cap.size(); ++i) {
    if (cap[i] != '%') continue;
    size_t j = i + 1;
    bool digits_seen = false, out_of_order = false;
    int width = 0;
    for (; j < cap.size() && std::strchr(":#- .0123456789", cap[j]); ++j) {
      // A 0 before the width is printf's flag.
      const bool digit = (cap[j] >= '1' && cap[j] <= '9') || (cap[j] == '0' && digits_seen);
      if (digit) width = std::min(width * 10 + (cap[j] - '0'), 1000);
      if (digit || cap[j] == '.') digits_seen = true;
      if (!digit && cap[j] != '.' && digits_seen) out_of_order = true;
      if (cap[j] == '.') width = 0;
      if (cap[j] == '-' && (j == i + 1 || cap[j - 1] != ':') && !digits_seen) break;
    }
    if (width > capabilities::MAX_FIELD) return "a field wider than MAX_FIELD";
    if (out_of_order) return "flags out of printf's order";
    if (j >= cap.size()) return "an operation cut short";
    const char op = cap[j];
    if (op == 's' || op == 'l') return "a string parameter";
    if (!std::strchr("%cdoxXpPg'{i+-*/m&|^=><AO!~?te;", op)) return "an unknown operation";
    const char next = j + 1 < cap.size() ? cap[j + 1] : '\0';
    if (op == 'p' && (next < '1' || next > '9')) return "an unknown parameter";
    if ((op == 'P' || op == 'g') && !std::isalpha(static_cast<unsigned char>(next))) {
      return "a variable without a name";
    }
    if (op == '\'' && (j + 2 >= cap.size() || cap[j + 2] != '\'')) return "an open quote";
    if (op == '{' && cap.find('}', j) == std::string::npos) return "an open constant";
    if (op == '{' && (next < '0' || next > '9')) return "a constant without digits";
    // What is quoted or braced is not an operation.
    i = op == '\'' ? j + 2 : op == '{' ? cap.find('}', j) : j;
  }
  bool named = false;
  for (size_t at = cap.find("%p"); at != std::string::npos; at = cap.find("%p", at + 1)) {
    named |= at + 2 < cap.size() && cap[at + 2] >= '1' && cap[at + 2] <= '9';
  }
  if (!named && cap.find('%') != std::string::npos) return "no parameter named (termcap style)";
  return std::nullopt;
}

// The rule found from what tiparm made of the capability, with its count of stack errors.
std::optional<std::string> rule_in_result(const char* theirs, int errors) {
  if (errors > 0) return "a stack that overflows or underflows";
  if (theirs && std::strlen(theirs) > capabilities::MAX_CONTROL) {
    return "a result longer than MAX_CONTROL";
  }
  return std::nullopt;
}

// What comparing a loaded description's parameters with tiparm's found.
struct Comparison {
  size_t compared = 0;
  std::vector<std::string> missing;  // "cap: rule", once a capability
};

// Each parameterised capability of the loaded description at every value, through the
// evaluator and through tiparm in the same order, static variables carried from one call to
// the next in both, as terminfo keeps them for a loaded terminal.
void compare_with_tiparm(Comparison& result) {
  capabilities::StaticVariables statics{};
  const int colours = std::clamp(terminfo::number_cap("colors"), 8, 16);
  for (const DescribedCapability& p : DESCRIBED_CAPABILITIES) {
    if (!parameterised(p)) continue;
    const char* found = terminfo::string_cap(p.name);
    if (!found) continue;
    const std::string cap = found;
    const std::optional<std::string> in_text = rule_in_text(cap);
    std::optional<std::string> rule;
    const int first_count = values_tried(p.first, false, colours);
    const int second_count = values_tried(p.second, true, colours);
    for (int a = 0; a < first_count; ++a) {
      for (int b = 0; b < second_count; ++b) {
        const auto ours = capabilities::expand(cap, a, b, statics);
        if (in_text == "a string parameter" || in_text == "flags out of printf's order") {
          // tiparm would take the number for a string's address, or hand printf a conversion
          // it does not define (flags after the width), which no result can be compared with.
          ASSERT_FALSE(ours) << p.name << " " << cap;
          if (!rule) result.missing.push_back(std::string(p.name) + ": " + *in_text);
          rule = in_text;
          continue;
        }
        _nc_tparm_err = 0;
        const char* theirs = tiparm(cap.c_str(), a, b);
        if (!ours) {
          SCOPED_TRACE(std::string(p.name) + " " + cap + " at " + std::to_string(a) + "," +
                       std::to_string(b));
          const auto why = in_text ? in_text : rule_in_result(theirs, _nc_tparm_err);
          EXPECT_TRUE(why) << "missing where no rule says so; tiparm gives "
                           << (theirs ? theirs : "nothing");
          if (why && !rule) result.missing.push_back(std::string(p.name) + ": " + *why);
          if (why) rule = why;
          continue;
        }
        ASSERT_TRUE(theirs) << p.name << " " << a << "," << b;
        ASSERT_EQ(*ours, std::string(theirs)) << p.name << " " << cap << " at " << a << "," << b;
        ++result.compared;
      }
    }
  }
}

TEST(Capabilities, ParametersAsTerminfoFillsThemIn) {
  const std::vector<std::string> names = installed_terminals();
  ASSERT_FALSE(names.empty()) << "no terminal descriptions installed";
  // These have every capability they hold usable at every value.
  const std::vector<std::string> must_work = {"xterm-256color", "vt100", "linux", "screen-256color",
                                              "ansi"};
  size_t compared = 0;
  for (const std::string& name : names) {
    if (!terminfo::load(name.c_str(), STDOUT_FILENO)) continue;
    SCOPED_TRACE(name);
    Comparison c;
    compare_with_tiparm(c);
    if (std::find(must_work.begin(), must_work.end(), name) != must_work.end()) {
      EXPECT_TRUE(c.missing.empty()) << c.missing.front();
    }
    compared += c.compared;
  }
  EXPECT_GT(compared, 0u);
}

TEST(Capabilities, ParametersOfTheTestsOwnDescriptionsAsTerminfoFillsThemIn) {
  TerminfoDirectory own(DIALWARD_TEST_TERMINFO);
  // Which capabilities are missing, and by which rule: dw-defensive's, each by its own, and
  // dw-termcap's, which pop parameters they never name.
  const std::vector<std::string> defensive = {
      "cup: a string parameter",
      "cud: a stack that overflows or underflows",
      "cuu: a stack that overflows or underflows",
      "cub: flags out of printf's order",
      "cuf: a field wider than MAX_FIELD",
      "hpa: a string parameter",
      "vpa: an unknown operation",
      "ech: an open quote",
      "rep: a stack that overflows or underflows",
      "csr: an open constant",
      "indn: a stack that overflows or underflows",
      "rin: an operation cut short",
  };
  const std::vector<std::string> termcap = {
      "cup: no parameter named (termcap style)",
      "hpa: no parameter named (termcap style)",
      "csr: no parameter named (termcap style)",
  };
  for (const std::string& name : OWN_TERMINALS) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(terminfo::load(name.c_str(), STDOUT_FILENO));
    Comparison c;
    compare_with_tiparm(c);
    if (name == "dw-defensive") {
      EXPECT_EQ(c.missing, defensive);
    } else if (name == "dw-termcap") {
      EXPECT_EQ(c.missing, termcap);
    } else {
      EXPECT_TRUE(c.missing.empty()) << c.missing.front();
      EXPECT_GT(c.compared, 0u);
    }
  }
}

// The faults that were, as the bytes a terminal must get.
TEST(Capabilities, ParametersGiveTheTerminalsOwnBytes) {
  struct Case {
    const char* what;
    const char* cap;
    int a, b;
    const char* expected;
  };
  const Case cases[] = {
      {"zero-padded fields (vip, sb1)", "\x1b[%i%p1%03d%p2%03df", 6, 20, "\x1b[007021f"},
      {"%i twice is %i once (vt100-s)", "\x1b[%i%i%p1%d;%p2%dr", 0, 24, "\x1b[1;25r"},
      {"a wide field",
       "\x1b"
       "F%p1%3d",
       7, 0,
       "\x1b"
       "F  7"},
      {"left-aligned", "%p1%:-3d|", 7, 0, "7  |"},
      {"hexadecimal, two digits (Hurd)", "\036FP%p2%2.2X%p1%2.2X", 10, 255, "\036FPFF0A"},
      {"precision", "%p1%.3d", 5, 0, "005"},
      {"alternate forms", "%p1%#x %p1%#o", 8, 0, "0x8 010"},
      {"a space for the sign", "%p1% d", 5, 0, " 5"},
      {"a NUL character goes out as 0200", "%p1%c", 0, 0, "\200"},
      {"a character constant", "%p1%' '%+%c", 1, 0, "!"},
      {"else-if chain", "%?%p1%{8}%<%t3%p1%d%e9%p1%{8}%-%d%;", 9, 0, "91"},
      {"division by zero is 0", "%p1%{0}%/%d", 5, 0, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(capabilities::expand(c.cap, c.a, c.b), std::string(c.expected));
  }
  // Static variables carry from one expansion to the next where they are kept.
  capabilities::StaticVariables statics{};
  EXPECT_EQ(capabilities::expand("%p1%PA", 7, 0, statics), "");
  EXPECT_EQ(capabilities::expand("%gA%d", 0, 0, statics), "7");
  EXPECT_EQ(capabilities::expand("%gA%d", 0, 0), "0");
}

// Every control the renderer is given for an installed description is the one tiparm makes of
// the description at that value, padded: where it has one at all, it has that one.
TEST(Capabilities, ControlsAreTheDescriptionsOwn) {
  size_t compared = 0;
  for (const std::string& name : installed_terminals()) {
    if (!terminfo::load(name.c_str(), STDOUT_FILENO)) continue;
    SCOPED_TRACE(name);
    const TerminalDescription d = terminfo::description();
    const capabilities::Padding padding = capabilities::padding_for(d, 38400);
    const TerminalCaps caps = terminfo::caps_for_speed(B38400);
    auto check = [&](const char* cap_name, const std::string& ours, int a, int b) {
      if (ours.empty()) return;
      const char* theirs = tiparm(terminfo::string_cap(cap_name), a, b);
      ASSERT_TRUE(theirs);
      ASSERT_EQ(ours, capabilities::pad(theirs, padding)) << cap_name << " " << a << "," << b;
      ++compared;
    };
    const int colours = std::clamp(d.colors, 8, 16);
    for (const SentControl& control : SENT_CONTROLS) {
      if (control.kind == capability::FIXED) continue;
      // Of every character, one: the others are the parameters test's.
      const int first_count =
          control.first == capability::BYTE ? 1 : values_tried(control.first, false, colours);
      const int second_count = values_tried(control.second, true, colours);
      for (int a = 0; a < first_count; ++a) {
        const int first = control.first == capability::BYTE ? 'x' : a;
        for (int b = 0; b < second_count; ++b) {
          if (const auto* one = std::get_if<SentControl::Counted>(&control.field)) {
            if (caps.**one) check(control.name, (caps.**one)(first), first, 0);
          } else if (const auto* two = std::get_if<SentControl::Pair>(&control.field)) {
            if (caps.**two) check(control.name, (caps.**two)(first, b), first, b);
          }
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
      {"parameters not named, as termcap strings were written", "\x1b[%i%d;%dH"},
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
