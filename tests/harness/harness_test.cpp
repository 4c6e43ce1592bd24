// Checks the harness against /bin/sh children and the stand-in modem, so an e2e failure points
// at dialward and not at the tools reading it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "e2e.h"
#include "modem.h"
#include "processes.h"
#include "pty_process.h"
#include "screens.h"
#include "temp_dir.h"

using namespace std::chrono_literals;

namespace {

// Sets only argv and leaves the other options at their defaults, so a test changes just the fields
// it is about before it constructs the PtyProcess. The script is one argument to `-c`, so /bin/sh
// does all the quoting, redirection and trap handling in it.
PtyProcess::Options shell(std::string script) {
  PtyProcess::Options options;
  options.argv = {"/bin/sh", "-c", std::move(script)};
  return options;
}

struct ScreenCase {
  const char* name;
  const char* script;
  // Runs after the child has ended, on a const process: it can look at the screen but send
  // nothing.
  std::function<void(const PtyProcess&)> check;
};

TEST(PtyProcess, ReadsWhatTheChildDrew) {
  // Raw strings leave the octal escapes for the child's printf to interpret. Escape sequences
  // count rows and columns from 1, the accessors from 0.
  const ScreenCase cases[] = {
      {"text and colour", R"(printf '\033[31mhi\033[0m there\n')",
       [](const PtyProcess& p) {
         // row() drops trailing blanks while row_raw() keeps the full width: 8 characters here
         // against 80 columns.
         EXPECT_EQ(p.row(0), "hi there");
         EXPECT_EQ(p.row_raw(0).size(), 80u);
         EXPECT_EQ(p.cell(0, 0).text, "h");
         // SGR 31 is palette colour 1, and -1 stands for the default colour. Column 3 is the "t"
         // of "there", drawn after the reset.
         EXPECT_EQ(p.cell(0, 0).fg, 1);
         EXPECT_EQ(p.cell(0, 0).bg, -1);
         EXPECT_EQ(p.cell(0, 3).fg, -1);
         EXPECT_EQ(p.cursor(), std::make_pair(1, 0));  // the pty's ONLCR made LF a CR LF
       }},
      {"attributes", R"(printf '\033[1;5;44;38;5;200mB\033[0m')",
       [](const PtyProcess& p) {
         const PtyProcess::Cell c = p.cell(0, 0);
         EXPECT_TRUE(c.bold);
         EXPECT_TRUE(c.blink);
         // 44 gives background 4, and 38;5;200 picks entry 200 of the 256-colour palette. The 5
         // inside that sequence is not the blink attribute; the separate 5 before it is.
         EXPECT_EQ(c.bg, 4);
         EXPECT_EQ(c.fg, 200);
         EXPECT_FALSE(p.cell(0, 1).bold);
       }},
      {"utf-8 and placement", R"(printf '\033[5;10H\342\224\214\342\224\200x')",
       [](const PtyProcess& p) {
         // `5;10H` is row 4, column 9 counted from 0, hence nine blanks. The three glyphs fill
         // columns 9 to 11 whatever their byte length, which leaves the cursor at 12.
         EXPECT_EQ(p.row(4), std::string(9, ' ') + "┌─x");
         EXPECT_EQ(p.cell(4, 9).text, "┌");
         EXPECT_EQ(p.cursor(), std::make_pair(4, 12));
         EXPECT_TRUE(p.cursor_visible());
         EXPECT_FALSE(p.alt_screen_used());
       }},
      {"wide glyph", R"(printf '\344\270\255x')",
       [](const PtyProcess& p) {
         // A wide glyph takes two columns. The second cell holds empty text, so row() shows no gap
         // although the "x" is in column 2.
         EXPECT_EQ(p.row(0), "中x");
         EXPECT_EQ(p.cell(0, 1).text, "");
         EXPECT_EQ(p.cell(0, 2).text, "x");
       }},
      {"hidden cursor", R"(printf 'a\033[?25l')",
       [](const PtyProcess& p) { EXPECT_FALSE(p.cursor_visible()); }},
      {"alternate screen", R"(printf '\033[?1049hx\033[?1049l')",
       [](const PtyProcess& p) { EXPECT_TRUE(p.alt_screen_used()); }},
      {"window size", "stty size",
       [](const PtyProcess& p) { EXPECT_EQ(p.rows().front(), "25 80"); }},
  };
  for (const ScreenCase& c : cases) {
    SCOPED_TRACE(c.name);
    PtyProcess p(shell(c.script));
    // The checks do no waiting of their own, so the child must have ended and its output been
    // taken in before they run.
    const PtyProcess::Exit exit = p.wait_exit();
    ASSERT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 0) << p.stderr_data();
    c.check(p);
  }
}

TEST(PtyProcess, TypedInputAndTerminalModes) {
  // Wide enough for `stty -g` on one row, so the child's own view of its modes can be compared.
  PtyProcess::Options options =
      shell(R"(read go; stty -g; stty -echo; echo ready; read x; echo "got $x"; stty -g)");
  options.cols = 200;
  PtyProcess p(options);
  // Taken while the child is held in `read go`, before it can change any mode.
  const std::string before = p.stty_settings();
  EXPECT_TRUE(p.termios_now().c_lflag & ECHO);
  // Enter is sent as CR, as a keyboard does; the terminal's ICRNL turns it into the LF that ends
  // the child's read.
  p.send("go\r");
  // "ready" is printed after `stty -echo`, so once it shows, echo is off. Typing sooner could let
  // "abc" be echoed and move the later rows down.
  ASSERT_TRUE(p.wait_for_text("ready"));
  p.send("abc\r");
  ASSERT_EQ(p.wait_exit().status, 0);
  EXPECT_EQ(p.row(0), "go");
  // The rows are 0 the echoed "go", 1 the first `stty -g`, 2 "ready", 3 the reply and 4 the second
  // `stty -g`.
  EXPECT_EQ(p.row(1), before);
  EXPECT_EQ(p.row(3), "got abc");  // typed with echo off: not on row 2
  // The settings are still readable after the child has ended, and are the ones it left behind.
  EXPECT_EQ(p.row(4), p.stty_settings());
  EXPECT_NE(p.stty_settings(), before);
  EXPECT_FALSE(p.termios_now().c_lflag & ECHO);
}

TEST(PtyProcess, ResizeReachesTheChild) {
  // "up" is printed only once the trap is set; a WINCH before that would be ignored by default and
  // the loop would never end. The sleeps are short because a shell runs a trap only when its
  // foreground command returns.
  PtyProcess p(shell(R"(trap 'stty size; exit 0' WINCH; echo up; while :; do sleep 0.01; done)"));
  ASSERT_TRUE(p.wait_for_text("up"));
  p.resize(30, 100);
  ASSERT_TRUE(p.wait_exit().exited);
  EXPECT_EQ(p.row(1), "30 100");
  // The emulated screen is resized along with the pty, not just the size the child is told.
  EXPECT_EQ(p.rows().size(), 30u);
}

TEST(PtyProcess, PipesEnvironmentAndDirectory) {
  TempDir dir;
  dir.write_file("input.txt", "from file\n");
  PtyProcess::Options options =
      shell(R"(cat; cat input.txt; echo "$TERM $FOO $LANG"; echo oops >&2; printf x >out.txt)");
  options.stdin_mode = PtyProcess::Options::Stdin::Pipe;
  options.stdout_mode = PtyProcess::Options::Stdout::Pipe;
  options.cwd = dir.path();
  // TERM replaces the value the child would otherwise get. LANG is not set here, so the C.UTF-8
  // expected below does not come from these options.
  options.extra_env = {"FOO=bar", "TERM=dumb"};
  PtyProcess p(options);
  p.send("line 1\nline 2\n");
  // `cat` copies its input until end of file, so the script gets past its first command only once
  // the pipe is closed.
  p.close_stdin();
  EXPECT_EQ(p.wait_exit().status, 0);
  // Through a pipe LF stays LF; on the pty it would have come out as CR LF.
  EXPECT_EQ(p.stdout_data(), "line 1\nline 2\nfrom file\ndumb bar C.UTF-8\n");
  EXPECT_EQ(p.stderr_data(), "oops\n");
  // Standard output and standard error each have their own channel here, so nothing reaches the
  // pty.
  EXPECT_EQ(p.raw_output(), "");
  EXPECT_TRUE(dir.exists("out.txt"));
  EXPECT_EQ(dir.read_file("out.txt"), "x");
}

TEST(PtyProcess, ReportsHowTheChildEnded) {
  struct Case {
    const char* name;
    const char* script;
    // `adjust` changes the options before the child starts; `act` works on the running child
    // before the wait.
    std::function<void(PtyProcess::Options&)> adjust;
    std::function<void(PtyProcess&)> act;
    std::chrono::milliseconds timeout;
    // In order: exited, status, signal. The status is -1 when a signal ended the child or it is
    // still running, and the signal is 0 unless one ended it.
    PtyProcess::Exit expected;
  };
  const auto none = [](PtyProcess::Options&) {};
  const auto nothing = [](PtyProcess&) {};
  // Opening /dev/tty fails for a process with no controlling terminal. The subshell is needed
  // because a failed redirection on `exec` may end the shell that runs it, and then neither exit
  // code would be reached.
  const char* ctty_probe = "if (exec 3</dev/tty) 2>/dev/null; then exit 10; else exit 11; fi";
  // An ignored signal stays ignored across exec, so in that case the shell survives its own kill
  // and exits 4. `read` from /dev/null meets end of file and returns 1. A program that cannot be
  // executed is reported as 127, as a shell does.
  const Case cases[] = {
      {"status", "exit 3", none, nothing, 20s, {true, 3, 0}},
      {"signal", "kill -TERM $$", none, nothing, 20s, {true, -1, SIGTERM}},
      {"ignored signal",
       "kill -TERM $$; exit 4",
       [](PtyProcess::Options& o) { o.ignored_signals = {SIGTERM}; },
       nothing,
       20s,
       {true, 4, 0}},
      // The read may see end of input before SIGHUP lands; the exec keeps the session leader
      // alive for it.
      {"hang-up",
       "echo up; read x; exec sleep 30",
       none,
       [](PtyProcess& p) {
         // A failed ASSERT leaves only this lambda; the loop still goes on to wait for the child
         // and compare.
         ASSERT_TRUE(p.wait_for_text("up"));
         p.hang_up();
       },
       20s,
       {true, -1, SIGHUP}},
      {"controlling terminal", ctty_probe, none, nothing, 20s, {true, 10, 0}},
      {"no controlling terminal",
       ctty_probe,
       [](PtyProcess::Options& o) { o.controlling_tty = false; },
       nothing,
       20s,
       {true, 11, 0}},
      {"stdin from /dev/null",
       "read x; exit $?",
       [](PtyProcess::Options& o) { o.stdin_mode = PtyProcess::Options::Stdin::DevNull; },
       nothing,
       20s,
       {true, 1, 0}},
      {"still running", "sleep 30", none, nothing, 100ms, {false, -1, 0}},
      {"exec failure",
       "",
       [](PtyProcess::Options& o) { o.argv = {"/nonexistent/binary"}; },
       nothing,
       20s,
       {true, 127, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyProcess::Options options = shell(c.script);
    c.adjust(options);
    PtyProcess p(options);
    c.act(p);
    // The short timeout of "still running" is meant to expire: 100ms against a 30 second sleep.
    const PtyProcess::Exit exit = p.wait_exit(c.timeout);
    EXPECT_EQ(exit.exited, c.expected.exited);
    EXPECT_EQ(exit.status, c.expected.status) << p.stderr_data();
    EXPECT_EQ(exit.signal, c.expected.signal);
  }
}

// ---- private lock directories ----------------------------------------------------------------

TEST(PtyProcess, PrivateLockDirectoryIsTheChildsAndNotTheHosts) {
  if (!PtyProcess::private_lock_dir_supported()) {
    GTEST_SKIP() << PtyProcess::no_private_lock_dir_reason();
  }
  // The pid keeps runs side by side from using the same name, so finding this file on the host can
  // only point to this run.
  const std::string name = "LCK..harness_" + std::to_string(getpid());
  // Seeded before the start, written by the child, seen through /var/lock as well, and the
  // child keeps its own ids.
  PtyProcess::Options options = shell("cat /run/lock/seed && echo made >/run/lock/" + name +
                                      " && cat /var/lock/" + name + " && id -u && id -g");
  options.private_lock_dir = true;
  options.lock_files = {{"seed", "seeded\n"}};
  // A pipe keeps the LFs as written and leaves the ids as plain lines to compare.
  options.stdout_mode = PtyProcess::Options::Stdout::Pipe;
  PtyProcess p(options);
  ASSERT_FALSE(p.lock_dir().empty());
  const PtyProcess::Exit exit = p.wait_exit();
  EXPECT_EQ(exit.status, 0) << p.stderr_data();
  // The ids must match the test's own: a user namespace that failed to map them would show the
  // overflow ids instead.
  EXPECT_EQ(p.stdout_data(),
            "seeded\nmade\n" + std::to_string(getuid()) + "\n" + std::to_string(getgid()) + "\n");
  // lock_dir() is the directory seen from outside the child's mounts, and it can still be read
  // after the child has ended.
  EXPECT_EQ(read_bytes(p.lock_dir() + "/" + name), "made\n");
  // Other tests may use the host's directory meanwhile, so only this file is looked for.
  EXPECT_FALSE(std::filesystem::exists("/run/lock/" + name)) << "written to the host's /run/lock";
  EXPECT_FALSE(std::filesystem::exists("/var/lock/" + name)) << "written to the host's /var/lock";
}

TEST(PtyProcess, WithoutAPrivateLockDirectoryTheChildSeesTheHosts) {
  PtyProcess p(shell("exit 0"));
  // An empty path is how a process without a private directory is told apart.
  EXPECT_TRUE(p.lock_dir().empty());
  EXPECT_EQ(p.wait_exit().status, 0);
}

// ---- shared e2e helpers ----------------------------------------------------------------------

TEST(E2eHelpers, HandedBackCatchesEachWayOfNotHandingBack) {
  struct Case {
    const char* name;
    const char* script;  // run after the baseline is taken
    bool handed_back;
  };
  // Reset and cursor show may come in either order, but neither may be undone later: a colour
  // after the reset fails, and so does a hide after the show. Plain text without a reset fails
  // too, and right bytes do not make up for changed terminal modes.
  const Case cases[] = {
      {"reset, then the cursor shown", R"(printf 'x\033[?25l\033[m\033[?12l\033[?25h')", true},
      {"reset, then the short cursor show", R"(printf 'x\033[?25l\033[m\033[?25h')", true},
      {"the cursor left hidden", R"(printf 'x\033[m\033[?25h\033[?25l')", false},
      {"no reset before showing the cursor", R"(printf '\033[31mx\033[?25h')", false},
      {"shown, then reset: each once, in either order", R"(printf 'x\033[?25h\033[m')", true},
      {"reset, then drawn in a colour", R"(printf '\033[m\033[?25h\033[31mx')", false},
      {"no attribute control at all", R"(printf 'x\033[?25h')", false},
      {"modes left changed", R"(stty -echo; printf '\033[m\033[?25h')", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The modes are recorded at the start, so what the script does with `stty` counts as a change.
    Started run = start_with_baseline(shell(c.script));
    ASSERT_EQ(run.process->wait_exit().status, 0);
    EXPECT_EQ(static_cast<bool>(handed_back(*run.process, run.modes_before)), c.handed_back);
  }
}

TEST(E2eHelpers, UucpLockNames) {
  // The /dev/ prefix goes and the slash left over becomes an underscore, so the name stays a
  // single path component.
  EXPECT_EQ(uucp_lock_name("/dev/pts/7"), "LCK..pts_7");
  EXPECT_EQ(uucp_lock_name("/dev/ttyS0"), "LCK..ttyS0");
  // The pid is padded to ten columns: six blanks before the four digits of 1234.
  EXPECT_EQ(uucp_lock_line(1234), "      1234\n");
}

TEST(E2eHelpers, EscapedBytesRoundTrip) {
  const std::string all_bytes = [] {
    std::string bytes;
    // The counter is an int because a char could never reach 256 to end the loop.
    for (int c = 0; c < 256; ++c) bytes += static_cast<char>(c);
    return bytes;
  }();
  EXPECT_EQ(unescaped(escaped(all_bytes)), all_bytes);
  // The length is given because the text holds a NUL, where a plain literal would stop. CR, LF and
  // backslash have short forms; other unprintable bytes become two upper-case hex digits.
  EXPECT_EQ(escaped(std::string("AT\r\n\\\x1b[m\0\xff", 10)), "AT\\r\\n\\\\\\x1B[m\\x00\\xFF");
}

TEST(E2eHelpers, TempDirNamesWhatItHolds) {
  TempDir dir;
  EXPECT_EQ(dir.names(), std::set<std::string>{});
  dir.write_file("b", "");
  dir.write_file(".a", "");
  std::filesystem::create_directory(dir.file_path("c"));
  // Hidden files and directories are listed like ordinary files, but "." and ".." are not.
  EXPECT_EQ(dir.names(), (std::set<std::string>{".a", "b", "c"}));
}

TEST(E2eHelpers, TempDirCanBeTheCurrentDirectory) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::string path;
  {
    ScopedTempCwd cwd;
    // Copied out because the object is gone when the checks after the block need the path.
    path = cwd.path();
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(path));
    // The relative name shows that ordinary file calls land in the new directory.
    write_file("here.txt", "x");
    EXPECT_TRUE(cwd.exists("here.txt"));
    EXPECT_EQ(cwd.names(), std::set<std::string>{"here.txt"});
  }
  EXPECT_EQ(std::filesystem::current_path(), before);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(E2eHelpers, WholeFilesAndWhatSavesLeave) {
  TempDir dir;
  const std::string path = dir.file_path("f");
  // The two readers differ on a missing file: read_bytes returns nullopt and read_file throws.
  EXPECT_EQ(read_bytes(path), std::nullopt);
  EXPECT_THROW(read_file(path), std::runtime_error);
  write_file(path, std::string("a\0b\r\n", 5));
  EXPECT_EQ(read_bytes(path), std::string("a\0b\r\n", 5));
  EXPECT_EQ(read_file(path), dir.read_file("f"));
  write_file(path, "");
  // An empty file gives an empty string, not nullopt, and the five bytes written before are gone:
  // writing replaces the whole content.
  EXPECT_EQ(read_bytes(path), "");
  // Missing parent directories are not created.
  EXPECT_THROW(write_file(dir.file_path("missing/f"), "x"), std::runtime_error);

  EXPECT_EQ(save_temporaries(dir.path()), std::vector<std::string>{});
  dir.write_file(".dialward.2", "");
  dir.write_file(".dialward.1", "");
  dir.write_file("dialward.dat", "");
  // The names come back sorted although .2 was made first. "dialward.dat" lacks the leading dot
  // and is not counted.
  EXPECT_EQ(save_temporaries(dir.path()), (std::vector<std::string>{".dialward.1", ".dialward.2"}));
}

TEST(E2eHelpers, EndedAndRunningProcesses) {
  const pid_t gone = ended_pid();
  ASSERT_GT(gone, 0);
  // Signal 0 delivers nothing; it only asks whether the process can be signalled.
  EXPECT_EQ(kill(gone, 0), -1);
  EXPECT_FALSE(still_running(gone));

  // The shell stays in `read` until the CR below, so the running-process checks have a live pid.
  PtyProcess p(shell("read x"));
  EXPECT_TRUE(still_running(p.pid()));
  EXPECT_GE(cpu_seconds(p.pid()), 0);
  // A shell waiting for a line sleeps in its read, and has been woken at least once.
  EXPECT_TRUE(wait_until_asleep(p.pid(), std::chrono::seconds(10)));
  EXPECT_GT(context_switches(p.pid()), 0);
  p.send("\r");
  ASSERT_TRUE(p.wait_exit().exited);
  // wait_exit has collected the child, so not even a zombie is left under its pid.
  EXPECT_FALSE(still_running(p.pid()));
  // For a pid that is gone, the counters return -1, since 0 is a valid reading, while the state
  // returns 0.
  EXPECT_EQ(cpu_seconds(gone), -1);
  EXPECT_EQ(process_state(gone), 0);
  EXPECT_EQ(context_switches(gone), -1);
}

TEST(E2eHelpers, ScreensLaidOutAndCompared) {
  EXPECT_EQ(rtrim("  a b  "), "  a b");
  EXPECT_EQ(rtrim("   "), "");
  // Each line ended; a long one wraps; what does not fit scrolls off the top.
  EXPECT_EQ(lines_on_screen({"a", "bcde "}, 4, 3), (std::vector<std::string>{"a", "bcd", "e", ""}));
  // Four ended lines need five rows with the cursor's; three fit, so "a" and "b" scroll off.
  EXPECT_EQ(lines_on_screen({"a", "b", "c", "d"}, 3, 80), (std::vector<std::string>{"c", "d", ""}));
  EXPECT_EQ(lines_on_screen({"a"}, 3, 80), (std::vector<std::string>{"a", "", ""}));
  const std::vector<std::string> menu = menu_screen(DEFAULTS);
  ASSERT_EQ(menu.size(), static_cast<size_t>(SCREEN_ROWS));
  EXPECT_EQ(menu[6], "**First String  : ATZ");
  EXPECT_EQ(menu[SCREEN_ROWS - 2], rtrim(RESPONSE_ROW));
  EXPECT_EQ(menu[SCREEN_ROWS - 1], "");
  const std::vector<std::string> summary = summary_screen();
  ASSERT_EQ(summary.size(), static_cast<size_t>(SCREEN_ROWS));
  EXPECT_EQ(summary[SUMMARY_ROWS.size()], SUMMARY_PROMPT);
  EXPECT_EQ(summary[SUMMARY_ROWS.size() + 1], "");

  EXPECT_TRUE(same_rows({"a", "b"}, {"a", "b"}));
  const ::testing::AssertionResult differ = same_rows({"a", "x"}, {"a", "b", "c"});
  EXPECT_FALSE(differ);
  // Row 0 matches and is left out. Row 2 exists only in the expected list, so its actual side
  // reads "(none)".
  EXPECT_EQ(std::string(differ.message()),
            "rows that differ:\n  row 1: \"x\", expected \"b\"\n  row 2: \"(none)\", expected "
            "\"c\"");
}

TEST(E2eHelpers, CellsLookSeesColourBoldAndBlink) {
  PtyProcess p(shell(R"(printf 'plain\n\033[91;5mred\033[m\n\033[1mbold\033[m')"));
  ASSERT_TRUE(p.wait_exit().exited);
  EXPECT_TRUE(wait_for_screen(p, lines_on_screen({"plain", "red", "bold"})));
  // Trailing blanks in an expected row make no difference.
  ASSERT_TRUE(rows_from(p, 0, {"plain", "red   ", "bold"}));
  EXPECT_TRUE(blank_rows(p, 3, SCREEN_ROWS - 1));
  // Both row bounds are inclusive: 0 to 0 is the one row holding "plain".
  EXPECT_FALSE(blank_rows(p, 0, 0));
  // The second field asks for the row's blanks to have the same look as its text, which holds for
  // a row that was never styled.
  EXPECT_TRUE(cells_look(p, 0, 0, {PLAIN, true}));
  EXPECT_TRUE(cells_look(p, 1, 1, {light_red_look(true), false}));
  // The colour is right but blink is not expected, so the row fails: every attribute has to match,
  // not just the colour.
  EXPECT_FALSE(cells_look(p, 1, 1, {light_red_look(false), false}));
  EXPECT_FALSE(cells_look(p, 1, 1, {PLAIN, false}));
  EXPECT_TRUE(cells_look(p, 2, 2, {{-1, true, false}, false}));
  EXPECT_FALSE(cells_look(p, 2, 2, {{-1, true, false}, true})) << "its blanks are not bold";
  const Cells kept = cells_of(p);
  // The function is asked for each row's look, and nullopt leaves a row unchecked. Row 2 needs
  // that, as its bold text is not PLAIN.
  EXPECT_TRUE(cells_look(kept, [](int r) -> std::optional<RowLook> {
    if (r == 1) return RowLook{light_red_look(true), false};
    if (r == 2) return std::nullopt;
    return RowLook{PLAIN, true};
  }));
  EXPECT_TRUE(settle_on_text(p, "bold"));
  EXPECT_TRUE(settle_on_row(p, 1, "red"));
  // This text never comes, so the wait always runs to its end; 50ms keeps that short.
  EXPECT_FALSE(settle_on_row(p, 1, "blue", 50ms));
}

// ---- the stand-in modem ----------------------------------------------------------------------

class ModemSide {
 public:
  // O_NOCTTY keeps the port from becoming the test's controlling terminal. A failed open leaves
  // fd_ at -1, which the destructor skips.
  explicit ModemSide(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY)) {}
  ~ModemSide() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }
  // The way dialward sets up a port: no output processing, no local echo.
  void make_raw_ish() const {
    termios t{};
    tcgetattr(fd_, &t);
    // With OPOST on, each LF written would reach the modem as CR LF and the logged bytes would not
    // be those sent. With ECHO on, the modem's answers would be sent back to it as input.
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL);
    tcsetattr(fd_, TCSANOW, &t);
  }
  bool write_all(std::string_view bytes) const {
    // A short write counts as failure, and nothing is retried.
    return write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  // Reads until `needle` has come, within a generous bound.
  std::string read_until(std::string_view needle) const {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The whole text so far is searched each time, so a needle split between two reads is still
    // found.
    while (got.find(needle) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd pfd{fd_, POLLIN, 0};
      // Waiting in 50ms steps lets the deadline be checked even when nothing arrives.
      if (poll(&pfd, 1, 50) <= 0) continue;
      char buf[256];
      ssize_t n = read(fd_, buf, sizeof buf);
      // End of file or an error ends the wait early. The caller gets whatever had come and has to
      // look for the needle itself.
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }

 private:
  int fd_;
};

TEST(StandinModem, AnswersAtLinesAndLogsExactBytes) {
  Modem modem(STANDIN_MODEM_BIN);
  ModemSide port(modem.path());
  ASSERT_GE(port.fd(), 0);
  port.make_raw_ish();
  ASSERT_TRUE(port.write_all("ATZ\r\n"));
  // ICRNL on the slave turns the answer's CRs into LFs; the OK is what matters.
  EXPECT_NE(port.read_until("OK").find("ATZ\n\n\nOK"), std::string::npos);
  // Not an AT command, but it must be logged all the same.
  ASSERT_TRUE(port.write_all("hello\r\n"));
  ASSERT_TRUE(modem.wait_for_received("hello\r\n"));
  modem.stop();
  EXPECT_EQ(modem.received(), "ATZ\r\nhello\r\n");
  // CR LF counts as one line end, so two lines give two times.
  ASSERT_EQ(modem.line_end_times().size(), 2u);
  EXPECT_LE(modem.line_end_times()[0], modem.line_end_times()[1]);
}

TEST(StandinModem, LeavesTheSlaveAtKernelDefaults) {
  Modem modem(STANDIN_MODEM_BIN, {"--no-answer"});
  ModemSide port(modem.path());
  termios t{};
  ASSERT_EQ(tcgetattr(port.fd(), &t), 0);
  // The port is deliberately not adjusted first: opening it must find the modes untouched.
  EXPECT_TRUE((t.c_oflag & OPOST) && (t.c_oflag & ONLCR) && (t.c_lflag & ECHO));
  ASSERT_TRUE(port.write_all("X\n"));
  ASSERT_TRUE(modem.wait_for_received("\n"));
  modem.stop();
  // ONLCR is still on, so the LF written reaches the modem as CR LF.
  EXPECT_EQ(modem.received(), "X\r\n");
}

TEST(StandinModem, FaultOptions) {
  {
    SCOPED_TRACE("--close-after: the device vanishes");
    Modem modem(STANDIN_MODEM_BIN, {"--close-after", "1"});
    ModemSide port(modem.path());
    port.make_raw_ish();
    ASSERT_TRUE(port.write_all("AT\r"));
    bool failed = false;
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         !failed && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(5ms)) {
      // The modem closes its side some time after the first line, so early writes may still
      // succeed. The loop writes until one fails with EIO, the error for a terminal whose other
      // end is gone.
      failed = !port.write_all("AT\r") && errno == EIO;
    }
    EXPECT_TRUE(failed);
    modem.stop();
    // Later attempts may have been logged too, so only the first line is compared.
    EXPECT_EQ(modem.received().substr(0, 3), "AT\r");
  }
  {
    SCOPED_TRACE("--exit-after: ends by itself");
    Modem modem(STANDIN_MODEM_BIN, {"--exit-after", "2", "--no-answer"});
    ModemSide port(modem.path());
    port.make_raw_ish();
    ASSERT_TRUE(port.write_all("ATZ\r\nATDT1\r\n"));
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         modem.running() && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(modem.running());
    modem.stop();
    // The second line end reaches the limit of 2, and its LF is still logged.
    EXPECT_EQ(modem.received(), "ATZ\r\nATDT1\r\n");
  }
  {
    SCOPED_TRACE("--stall: nothing is read");
    Modem modem(STANDIN_MODEM_BIN, {"--stall"});
    ModemSide port(modem.path());
    port.make_raw_ish();
    // The write succeeds because the kernel buffers the bytes, whether or not the modem reads
    // them.
    ASSERT_TRUE(port.write_all("ATZ\r\n"));
    EXPECT_TRUE(modem.stop().empty());
  }
}

TEST(StandinModem, LogFormatRoundTrips) {
  struct Case {
    const char* log;
    std::vector<Modem::Arrival> expected;
  };
  // Each record is a time, a space and the escaped bytes, ended by a real newline. A last record
  // without one is dropped as incomplete. Hex digits may be of either case, but `\x` needs two:
  // with one, only the backslash goes and "x4" remains.
  const Case cases[] = {
      {"0.503211 ATZ\\r\\n\n", {{0.503211, "ATZ\r\n"}}},
      {"1.000000 a\\\\b\\x00\\x7F\\xff\n2.5 c\n",
       {{1.0, std::string("a\\b\0\x7f\xff", 6)}, {2.5, "c"}}},
      {"0.1 complete\n0.2 partial", {{0.1, "complete"}}},
      {"0.3 \\x4\n", {{0.3, "x4"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    const std::vector<Modem::Arrival> got = Modem::parse_log(c.log);
    // Must stop the test on a mismatch, as the loop below indexes both lists by the same counter.
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_DOUBLE_EQ(got[i].time, c.expected[i].time);
      EXPECT_EQ(got[i].bytes, c.expected[i].bytes);
    }
  }
}

}  // namespace
