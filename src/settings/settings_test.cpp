/*
 * Runs the settings code against real files in a scratch current directory and checks the bytes,
 * names, modes and codes that result. The fixture starts a run and clears the global record before
 * a test body. Saves and loads then go through that record, and loading needs a successful open
 * first, since it reads the channel the open left behind. A failure that ends the run arrives as
 * an exception, which status_of turns into a number to compare.
 */
#include "settings/settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/run_end.h"
#include "harness/files.h"
#include "harness/temp_dir.h"
#include "harness/test_console.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own current directory, as drive C:.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    run_ = make_test_run("", pauses_);
    // The record is global and outlives a test, so values left by an earlier one would otherwise
    // carry over.
    settings = {};
  }
  // The run ends here, while cwd_ and pauses_ still exist.
  void TearDown() override { run_.reset(); }
  // Runs f and returns the status it ended the run with, or -1 when it returned.
  template <typename F>
  static int status_of(F f) {
    try {
      f();
    } catch (const RunEnded& ended) {
      return ended.status;
    }
    return -1;
  }
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    // Directory order is unspecified, so the result suits comparison with a single name only.
    for (auto& e : fs::directory_iterator(".")) names.push_back(e.path().filename());
    return names;
  }

  ScopedTempCwd cwd_;
  std::vector<int> pauses_;
  std::unique_ptr<::Run> run_;
};

TEST_F(SettingsFile, DefaultsAreTheThirtyTwoBytes) {
  write_default_settings();
  EXPECT_EQ("ATZ\r\n\r\n\r\n14400\r\nUnlocked\r\nCom2\r\n", read_file("dialward.dat"));
}

TEST_F(SettingsFile, SaveAndReload) {
  // Edge values: 80 characters is exactly SETTING_MAX_LEN, so nothing is cut, and the bare LF in
  // ATM0 survives because only CR ends a line.
  settings = {"AT&F", "", "ATM0\n", std::string(80, 's'), "Locked", ""};
  Settings saved = settings;
  save_settings();
  EXPECT_EQ("AT&F\r\n\r\nATM0\n\r\n" + std::string(80, 's') + "\r\nLocked\r\n\r\n",
            read_file("dialward.dat"));
  // Different values first, so equality below can only come from the load.
  settings = DEFAULT_SETTINGS;
  ASSERT_EQ(0, open_config_file());
  load_settings();
  EXPECT_EQ(saved, settings);
  EXPECT_EQ(-1, config_file.fd.get());
  EXPECT_EQ(std::vector<std::string>{"dialward.dat"}, leftovers());
}

TEST_F(SettingsFile, TheNameIsFoundInAnyCase) {
  // One line only: the other five fields of the group read as empty.
  write_file("DIALWARD.DAT", "ATX\r\n");
  ASSERT_EQ(0, open_config_file());
  load_settings();
  EXPECT_EQ("ATX", settings.init_string_1);
  settings.init_string_1 = "ATY";
  save_settings();
  EXPECT_EQ(std::vector<std::string>{"DIALWARD.DAT"}, leftovers());
  EXPECT_EQ("ATY\r\n", read_file("DIALWARD.DAT").substr(0, 5));
}

TEST_F(SettingsFile, MissingFileOrADirectoryFailsToOpen) {
  EXPECT_EQ(2, open_config_file());
  fs::create_directory("dialward.dat");
  EXPECT_EQ(5, open_config_file());
}

TEST_F(SettingsFile, OnlyNoSuchFileMeansNoFileYet) {
  bool no_file = false;
  EXPECT_EQ(2, open_config_file(no_file));
  EXPECT_TRUE(no_file);
  ASSERT_EQ(0, mkfifo("dialward.dat", 0600));
  // no_file is still true from the call before, so this also shows that the open clears it.
  EXPECT_EQ(5, open_config_file(no_file));
  EXPECT_FALSE(no_file);
  EXPECT_EQ(5, status_of([] { save_settings(); }));
  EXPECT_TRUE(fs::is_fifo("dialward.dat"));
}

TEST_F(SettingsFile, SavingKeepsPermissionsAndFollowsALink) {
  fs::create_directory("real");
  write_file("real/target.dat", "old");
  chmod("real/target.dat", 0640);
  fs::create_symlink("real/target.dat", "dialward.dat");
  save_settings();
  EXPECT_TRUE(fs::is_symlink("dialward.dat"));
  // SetUp left six empty fields, so the target holds six bare CR LF pairs, 12 bytes.
  EXPECT_EQ(settings_file_bytes(Settings{}), read_file("real/target.dat"));
  struct stat st {};
  stat("real/target.dat", &st);
  EXPECT_EQ(0640u, st.st_mode & 07777);
}

TEST_F(SettingsFile, ALinkIntoAMissingDirectoryFailsWithPathNotFound) {
  fs::create_symlink("missing/dialward.dat", "dialward.dat");
  EXPECT_EQ(3, status_of([] { save_settings(); }));
  EXPECT_TRUE(fs::is_symlink("dialward.dat"));
  EXPECT_FALSE(fs::exists("missing"));
}

TEST_F(SettingsFile, AFileTheUserMayNotWriteIsAccessDenied) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  write_file("dialward.dat", "old\r\n");
  chmod("dialward.dat", 0444);
  EXPECT_EQ(5, status_of([] { save_settings(); }));
  EXPECT_EQ("old\r\n", read_file("dialward.dat"));
}

}  // namespace
