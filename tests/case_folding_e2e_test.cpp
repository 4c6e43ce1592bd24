// DOS names fold case in ASCII alone. Under a Turkish locale the C library's case folding
// does not take I and i for each other, so a DIALWARD.DAT would not be the configuration file:
// init would end with 2 and setup would write a second file beside it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bytes.h"
#include "dialward_options.h"
#include "dialward_text.h"
#include "pty_process.h"
#include "settings_file.h"
#include "steps.h"
#include "temp_dir.h"

using namespace std::chrono_literals;

namespace {

struct TurkishLocale {
  const char* name;     // as LANG names it
  const char* charmap;  // what localedef builds it with
};

// With and without the codeset in the name: a bare name is loaded to learn its codeset.
constexpr TurkishLocale LOCALES[] = {
    {"tr_TR.UTF-8", "UTF-8"}, {"tr_TR.ISO-8859-9", "ISO-8859-9"}, {"tr_TR", "ISO-8859-9"}};

// Compiled from the system's sources (tools/deps.sh installs them) into a directory of the
// test's own, so the verdict does not depend on which locales the machine has made.
void compile_locales(const TempDir& into) {
  for (const TurkishLocale& l : LOCALES) {
    const std::string command = std::string("localedef -i tr_TR -f ") + l.charmap + " " +
                                into.file_path(l.name) + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // localedef says 1 for warnings about sources it still compiled.
    ASSERT_TRUE(std::filesystem::exists(into.file_path(l.name)))
        << "localedef failed (" << WEXITSTATUS(status) << ") for " << l.name;
  }
}

PtyProcess::Options in_locale(const TempDir& dir, const TempDir& locales, const TurkishLocale& l,
                              const std::vector<std::string>& args,
                              PtyProcess::Options::Stdin stdin_mode) {
  PtyProcess::Options options = dialward(dir, args, stdin_mode);
  options.extra_env = {"LOCPATH=" + locales.path(), std::string("LANG=") + l.name};
  return options;
}

TEST(CaseFolding, AnUpperCaseFileIsTheConfigurationFileInATurkishLocale) {
  TempDir locales;
  ASSERT_NO_FATAL_FAILURE(compile_locales(locales));
  std::vector<std::string> fields = OLD_FIELDS;
  fields[5] = "NUL";  // init writes its lines to /dev/null
  for (const TurkishLocale& l : LOCALES) {
    SCOPED_TRACE(l.name);
    TempDir dir;
    dir.write_file("DIALWARD.DAT", settings_file(fields));

    PtyProcess init(in_locale(dir, locales, l, {"init"}, PtyProcess::Options::Stdin::Pty));
    EXPECT_EQ(init.wait_exit(30s).status, 0) << "init did not find DIALWARD.DAT";

    // Enter at the title, then save (7) and leave (8, y): the one file is saved.
    PtyProcess setup(in_locale(dir, locales, l, {"setup"}, PtyProcess::Options::Stdin::Pipe));
    EXPECT_EQ(run_script(setup, "\n7\n8\ny\n", 30s).status, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.file_path("dialward.dat")))
        << "setup wrote a second file beside DIALWARD.DAT";
    EXPECT_EQ(read_bytes(dir.file_path("DIALWARD.DAT")), settings_file(fields));
  }
}

}  // namespace
