// The terminal's character set as the locale's name tells it, POSIX's order of LC_ALL,
// LC_CTYPE and LANG kept: CP437 glyphs go out as UTF-8 or as ASCII with '?', on a terminal and
// in the journal. A name that says its codeset is enough, installed or not, and no locale file
// is opened for it; one that does not is loaded (here from a directory of locales the test
// lays, LOCPATH, so that no locale need be installed).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bytes.h"
#include "dialward_options.h"
#include "faults.h"
#include "files.h"
#include "pty_process.h"
#include "settings_file.h"
#include "steps.h"
#include "temp_dir.h"

using namespace std::chrono_literals;

namespace {

// Debian's C.UTF-8, which libc-bin installs.
constexpr const char* C_UTF8_FILES = "/usr/lib/locale/C.utf8";

struct Case {
  const char* what;
  std::vector<std::string> env;
  bool utf8;
  bool loaded = false;  // its name does not say: the locale is looked up
};

const std::vector<Case> CASES = {
    {"C.UTF-8", {"LANG=C.UTF-8"}, true},
    {"C", {"LANG=C"}, false},
    {"POSIX", {"LANG=POSIX"}, false},
    {"no locale at all", {"LANG="}, false},
    {"UTF-8 named, not installed", {"LANG=xx_YY.UTF-8"}, true},
    {"utf8 in another case, with a modifier", {"LANG=xx_YY.Utf8@euro"}, true},
    {"another codeset", {"LANG=xx_YY.ISO-8859-1"}, false},
    {"LC_ALL over LANG", {"LC_ALL=C", "LANG=C.UTF-8"}, false},
    {"LC_CTYPE over LANG", {"LC_CTYPE=C.UTF-8", "LANG=C"}, true},
    {"an empty LC_ALL is not set", {"LC_ALL=", "LC_CTYPE=C", "LANG=C.UTF-8"}, false},
    {"no codeset, not installed", {"LANG=xx_YY"}, false, true},
    {"no codeset, loaded: UTF-8", {"LANG=dw_TEST", "LOCPATH=locales"}, true, true},
};

// The first string holds CP437's theta (0xE9), which is U+0398.
std::string settings_with_theta() {
  return settings_file({"\xe9t\xe9", "", "", "14400", "Unlocked", "NUL"});
}

// A directory of locales with dw_TEST in it, which is C.UTF-8 under a name without a codeset.
void lay_locales(const TempDir& dir) {
  std::filesystem::create_directory(dir.path() + "/locales");
  std::filesystem::create_directory_symlink(C_UTF8_FILES, dir.path() + "/locales/dw_TEST");
}

std::vector<std::string> environment(const Case& c, const TempDir& dir) {
  std::vector<std::string> env;
  for (const std::string& e : c.env) {
    env.push_back(e == "LOCPATH=locales" ? "LOCPATH=" + dir.path() + "/locales" : e);
  }
  return env;
}

// setup with no terminal, as at boot: keys from a pipe, its rows on standard error.
PtyProcess::Options setup_without_terminal(const Case& c, const TempDir& dir) {
  PtyProcess::Options options = dialward(dir, {"setup"}, PtyProcess::Options::Stdin::Pipe);
  options.controlling_tty = false;
  options.stdout_mode = PtyProcess::Options::Stdout::Pipe;
  options.extra_env = environment(c, dir);
  return options;
}

void expect_glyphs(const std::string& out, bool utf8) {
  if (utf8) {
    EXPECT_NE(out.find("\xce\x98t\xce\x98"), std::string::npos) << escaped(out);
  } else {
    EXPECT_NE(out.find("?t?"), std::string::npos) << escaped(out);
    for (unsigned char b : out) ASSERT_LT(b, 0x80) << escaped(out);
  }
}

TEST(Locale, GlyphsOnTheTerminalAsTheLocaleNameSays) {
  ASSERT_TRUE(std::filesystem::exists(C_UTF8_FILES)) << "libc-bin installs C.UTF-8";
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    lay_locales(dir);
    dir.write_file("dialward.dat", settings_with_theta());
    PtyProcess::Options options = dialward(dir, {"setup"});
    options.extra_env = environment(c, dir);
    PtyProcess p(options);
    p.send("\r");
    ASSERT_TRUE(p.wait_for_text("First String"));
    ASSERT_TRUE(p.wait_for_output_quiet());
    p.send("8\ry\r");
    EXPECT_EQ(p.wait_exit(10s).status, 1);
    expect_glyphs(p.raw_output(), c.utf8);
  }
}

TEST(Locale, GlyphsInTheJournalAsTheLocaleNameSays) {
  ASSERT_TRUE(std::filesystem::exists(C_UTF8_FILES)) << "libc-bin installs C.UTF-8";
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    lay_locales(dir);
    dir.write_file("dialward.dat", settings_with_theta());
    const PtyProcess::Options options = setup_without_terminal(c, dir);
    PtyProcess p(options);
    EXPECT_EQ(run_script(p, "\n8\ny\n", 10s).status, 1);
    expect_glyphs(p.stderr_data(), c.utf8);
  }
}

// The locale's files are opened only where its name does not say its codeset: a run under a
// named UTF-8 or C locale maps neither them nor the gconv cache.
TEST(Locale, LoadedOnlyWhereTheNameDoesNotSay) {
  if (!file_faults::strace_works()) GTEST_SKIP() << "strace cannot trace here";
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    lay_locales(dir);
    dir.write_file("dialward.dat", settings_with_theta());
    const PtyProcess::Options options = setup_without_terminal(c, dir);
    const std::string trace = dir.path() + "/opens";
    PtyProcess p(file_faults::under_strace(options, {"-e", "trace=open,openat", "-o", trace}));
    EXPECT_EQ(run_script(p, "\n8\ny\n", 10s).status, 1);
    const std::string opens = read_file(trace);
    EXPECT_EQ(opens.find("LC_CTYPE") != std::string::npos, c.loaded) << opens;
    if (!c.loaded) {
      EXPECT_EQ(opens.find("locale-archive"), std::string::npos) << opens;
      EXPECT_EQ(opens.find("gconv-modules"), std::string::npos) << opens;
    }
  }
}

}  // namespace
