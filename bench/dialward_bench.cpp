// dialward_bench: whole-process measurements of the real binary, printed as a table with
// each target's verdict. Pacing against the stand-in modem (with tio as the peer), footprint
// against /bin/true, bytes drawn on the terminal, CPU used while waiting for a key, and the
// peak memory of loading a large configuration file. Every comparison is made within this one run.
//
// usage: dialward_bench DIALWARD STANDIN_MODEM SPAWN_PROBE [--runs N] [--startup-runs N]
//                       [--only SECTION]   (pacing, footprint, traffic, frames, idle, memory)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "child_spawn.h"
#include "frame_sizes.h"
#include "modem.h"
#include "pty_process.h"
#include "settings_file.h"
#include "table.h"
#include "temp_dir.h"

using namespace std::chrono_literals;

namespace {

struct Paths {
  std::string dialward, modem, probe, tio, bare;  // bare: bare_sender, beside this program
  std::string ncurses;                            // ncurses_frames beside it, or empty
};
Paths paths;

constexpr double LINE_PAUSE_MS = 500;
constexpr double INIT_WALL_MS = 2000 + 5 * 500 + 2000;
constexpr const char* INIT_LINES = "\r\nATZ\r\n\r\n\r\n\r\n";  // the default five lines

// ---- figures ----------------------------------------------------------------------------

double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

double over(const std::vector<double>& v, double limit) {
  return static_cast<double>(
      std::count_if(v.begin(), v.end(), [&](double x) { return x > limit; }));
}

double worst(const std::vector<double>& v) {
  return v.empty() ? NAN : *std::max_element(v.begin(), v.end());
}

// ---- processes --------------------------------------------------------------------------

struct Run {
  double wall_ms;
  double maxrss_kib;
  int status;
};

// Runs commands through spawn_probe, round-robin; returns each command's runs.
// With on_pty, each run has a fresh pseudo-terminal of its own as its controlling terminal.
std::vector<std::vector<Run>> probe(const std::vector<std::vector<std::string>>& commands, int runs,
                                    const std::string& cwd = "", const std::string& feed = "",
                                    bool on_pty = false) {
  // The measured runs make their lock files in a scratch directory, not the host's /run/lock.
  TempDir lock_dir;
  ChildSpawn spawn;
  spawn.argv = {paths.probe, "--runs", std::to_string(runs), "--private-lock-dir", lock_dir.path()};
  if (on_pty) spawn.argv.push_back("--pty");
  if (!cwd.empty()) spawn.argv.insert(spawn.argv.end(), {"--cwd", cwd});
  if (!feed.empty()) spawn.argv.insert(spawn.argv.end(), {"--feed", feed});
  for (const auto& command : commands) {
    spawn.argv.push_back("--");
    spawn.argv.insert(spawn.argv.end(), command.begin(), command.end());
  }
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  spawn.stdout_fd = out[1];
  pid_t pid = spawn.start();
  close(out[1]);
  const std::string text = read_all(out[0]);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (status != 0) throw std::runtime_error("spawn_probe failed for " + commands.at(0).at(0));

  std::vector<std::vector<Run>> result(commands.size());
  std::istringstream lines(text);
  std::string word;
  size_t index;
  Run run{};
  while (lines >> word >> index >> run.wall_ms >> run.maxrss_kib >> run.status) {
    run.wall_ms /= 1000;
    result.at(index).push_back(run);
  }
  return result;
}

// One run of one command.
Run probe_one(const std::vector<std::string>& command, const std::string& cwd = "",
              const std::string& feed = "") {
  return probe({command}, 1, cwd, feed).at(0).at(0);
}

std::vector<double> field(const std::vector<Run>& runs, double Run::*member) {
  std::vector<double> values;
  for (const Run& run : runs) values.push_back(run.*member);
  return values;
}

// ---- 1. pacing --------------------------------------------------------------------------

struct Paced {
  std::vector<double> errors_ms;  // |interval - 500 ms| for every pause between line ends
  bool complete = true;           // every run delivered the five lines
};

void add_pauses(const Modem& modem, Paced& into) {
  std::vector<double> ends = modem.line_end_times();
  if (ends.size() != 5 || modem.received() != INIT_LINES) into.complete = false;
  for (size_t i = 1; i < ends.size(); ++i) {
    const double error = (ends[i] - ends[i - 1]) * 1000 - LINE_PAUSE_MS;
    into.errors_ms.push_back(std::fabs(error));
    if (getenv("BENCH_DUMP")) std::fprintf(stderr, "pause %zu: %+.3f ms\n", i, error);
  }
}

void spread_row(const std::string& sender, const Paced& paced) {
  const std::vector<double>& e = paced.errors_ms;
  row(sender + " pause error, median / 90th percentile / worst",
      fmt("%.3f / %.3f / %.3f ms", median(e), percentile(e, 0.9), worst(e)));
}

// One run of a sender against a fresh stand-in modem: `send` runs it on the modem's port.
Run paced_run(Paced& into, const std::function<Run(const std::string& port)>& send) {
  // The stand-in spins, so its arrival times carry no wake-up delay of its own.
  Modem modem(paths.modem, {"--timeout", "60", "--busy-poll"});
  Run run = send(modem.path());
  if (run.status != 0) into.complete = false;
  modem.stop();
  add_pauses(modem, into);
  return run;
}

void measure_pacing(int runs, std::vector<Run>& init_runs) {
  section("1. Pacing: each line end 500 ms after the previous one (stand-in modem's clock)");
  Paced dialward, tio, bare;
  TempDir scratch;
  scratch.write_file("lines", INIT_LINES);
  for (int i = 0; i < runs; ++i) {
    init_runs.push_back(paced_run(dialward, [](const std::string& port) {
      TempDir dir;
      dir.write_file("dialward.dat", default_settings_for(port));
      return probe_one({paths.dialward, "init"}, dir.path());
    }));
    if (!paths.tio.empty()) {
      paced_run(tio, [&](const std::string& port) {
        return probe_one({paths.tio, "--output-line-delay", "500", "--mute", port}, "",
                         scratch.file_path("lines"));
      });
    }
    paced_run(bare, [](const std::string& port) {
      return probe_one({paths.bare, port, "500", "", "ATZ", "", "", ""});
    });
  }
  std::vector<double> walls = field(init_runs, &Run::wall_ms);
  std::vector<double> wall_errors;
  for (double wall : walls) wall_errors.push_back(std::fabs(wall - INIT_WALL_MS));

  row("runs (dialward init / tio / bare sender), pauses measured",
      fmt("%.0f / %.0f / %.0f", runs, paths.tio.empty() ? 0 : runs, runs) +
          fmt(", %.0f", static_cast<double>(dialward.errors_ms.size() + tio.errors_ms.size() +
                                            bare.errors_ms.size())));
  if (!dialward.complete) target("dialward init delivered the five lines, status 0", "no", false);
  const double dm = median(dialward.errors_ms), dw = worst(dialward.errors_ms);
  spread_row("dialward", dialward);
  if (!paths.tio.empty()) {
    if (!tio.complete) row("tio delivered the five lines", "NO (its figures are suspect)");
    spread_row("tio -O 500", tio);
  }
  // What the machine allows: a sender that only writes and sleeps to absolute deadlines.
  if (!bare.complete) row("bare sender delivered the five lines", "NO (its figures are suspect)");
  spread_row("bare sender", bare);
  row("pauses over 0.5 ms off: dialward / tio / bare sender",
      fmt("%.0f / %.0f / %.0f", over(dialward.errors_ms, 0.5), over(tio.errors_ms, 0.5),
          over(bare.errors_ms, 0.5)));
  target("median pause error <= 0.1 ms", fmt("%.3f ms", dm), dm <= 0.1);
  target("worst pause error <= 0.5 ms", fmt("%.3f ms", dw), dw <= 0.5);
  if (!paths.tio.empty()) {
    const double tm = median(tio.errors_ms), tw = worst(tio.errors_ms);
    target("median pause error below tio's", fmt("%.3f vs %.3f ms", dm, tm), dm < tm);
    target("worst pause error below tio's", fmt("%.3f vs %.3f ms", dw, tw), dw < tw);
  } else {
    row("tio", "not installed: no peer comparison");
  }
  row("dialward init wall time, median / worst (ideal 6500 ms)",
      fmt("%.2f / %.2f ms", median(walls), worst(walls)));
  const double we = worst(wall_errors);
  target("whole run within 20 ms of 6.5 s (worst run)", fmt("%+.2f ms off", we), we <= 20);
}

// One `dialward init` on a dialward.dat of `size` bytes.
struct InitJob {
  std::string what;
  std::string binary;
  size_t size;
  bool long_line;
  double kib = NAN;
  bool ok = false;
};

// ---- 2. footprint -----------------------------------------------------------------------

void measure_footprint(int startup_runs, const std::vector<Run>& init_runs) {
  section("2. Footprint: against /bin/true in the same run (stdin, stdout /dev/null)");
  std::vector<std::vector<std::string>> commands = {{paths.dialward, "Foo"}, {"/bin/true"}};
  auto runs = probe(commands, startup_runs);
  const double foo_ms = median(field(runs[0], &Run::wall_ms));
  const double true_ms = median(field(runs[1], &Run::wall_ms));
  const double foo_kib = median(field(runs[0], &Run::maxrss_kib));
  const double true_kib = median(field(runs[1], &Run::maxrss_kib));
  const double init_kib = worst(field(init_runs, &Run::maxrss_kib));
  row("start-up, median of runs: dialward Foo / /bin/true",
      fmt("%.3f / %.3f ms (%.0f runs)", foo_ms, true_ms, startup_runs));
  row("peak RSS: dialward init (worst) / dialward Foo / /bin/true",
      fmt("%.0f / %.0f / %.0f KiB", init_kib, foo_kib, true_kib));
  target("start-up within 2x /bin/true's", fmt("%.2fx", foo_ms / true_ms), foo_ms / true_ms <= 2.0);
  target("peak memory of dialward init within 1.3x /bin/true's", fmt("%.2fx", init_kib / true_kib),
         init_kib / true_kib <= 1.3);
  target("peak memory of dialward Foo within 1.3x /bin/true's", fmt("%.2fx", foo_kib / true_kib),
         foo_kib / true_kib <= 1.3);
  target("start-up within 1.3x /bin/true's", fmt("%.2fx", foo_ms / true_ms),
         foo_ms / true_ms <= 1.3);

  // On a terminal, as a user runs it (the display opened, its description loaded), beside two
  // small serial terminal programs where they are installed, and tput, the nearest in what it
  // does (the shared libtinfo and a setupterm on the terminal).
  std::vector<std::vector<std::string>> on_pty = {{paths.dialward, "Foo"}, {"/bin/true"}};
  std::vector<std::string> peers;
  for (const auto& peer :
       {std::vector<std::string>{"/usr/bin/tio", "--version"},
        std::vector<std::string>{"/usr/bin/picocom", "--help"},
        std::vector<std::string>{"/usr/bin/tput", "-T", "xterm-256color", "longname"}}) {
    if (access(peer[0].c_str(), X_OK) != 0) continue;
    on_pty.push_back(peer);
    peers.push_back(peer[0].substr(peer[0].rfind('/') + 1));
  }
  const auto pty_runs = probe(on_pty, startup_runs, "", "", true);
  const double pty_true_kib = median(field(pty_runs[1], &Run::maxrss_kib));
  const double pty_foo_kib = median(field(pty_runs[0], &Run::maxrss_kib));
  row("peak RSS on a pty: dialward Foo / /bin/true",
      fmt("%.0f / %.0f KiB", pty_foo_kib, pty_true_kib));
  for (size_t i = 0; i < peers.size(); ++i) {
    const double kib = median(field(pty_runs[2 + i], &Run::maxrss_kib));
    row("peak RSS on a pty: " + peers[i], fmt("%.0f KiB, %.2fx", kib, kib / pty_true_kib));
  }
  target("peak memory of dialward Foo on a pty within 1.9x /bin/true's",
         fmt("%.2fx", pty_foo_kib / pty_true_kib), pty_foo_kib / pty_true_kib <= 1.9);
}

// ---- 3. terminal traffic ----------------------------------------------------------------

// The visible text of the screen: every row without its trailing blanks.
size_t screen_text_bytes(const PtyProcess& p) {
  size_t n = 0;
  for (const std::string& r : p.rows()) n += r.size();
  return n;
}

void expect(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("terminal traffic: no ") + what);
}

struct Frame {
  std::string what;
  size_t bytes;
  size_t text;  // 0: an unchanged redraw
};

// Cuts what a program writes to its terminal into frames, each ending when output goes quiet.
class FrameMeter {
 public:
  FrameMeter(PtyProcess& p, size_t from, std::vector<Frame>& frames)
      : p_(p), before_(from), frames_(frames) {}

  // The bytes written since the last cut.
  size_t take(const std::string& what) {
    p_.wait_for_output_quiet();
    const std::string output = p_.raw_output();
    // With BENCH_DUMP set, the bytes of each measured frame go to stderr, escaped.
    if (getenv("BENCH_DUMP")) {
      std::fprintf(stderr, "--- %s (%zu bytes)\n%s\n", what.c_str(), output.size() - before_,
                   escaped(output.substr(before_)).c_str());
    }
    const size_t bytes = output.size() - before_;
    before_ = output.size();
    return bytes;
  }

  // A frame to judge: `full` if it draws a whole screen, otherwise an unchanged redraw.
  void mark(const std::string& what, bool full) {
    const size_t bytes = take(what);
    frames_.push_back({what, bytes, full ? screen_text_bytes(p_) : 0});
  }

 private:
  PtyProcess& p_;
  size_t before_;
  std::vector<Frame>& frames_;
};

// The measured dialward on a pty of its own, with `dir` as drive C:.
PtyProcess::Options dialward_in(const TempDir& dir, const char* word) {
  PtyProcess::Options options;
  options.argv = {paths.dialward, word};
  options.cwd = dir.path();
  options.private_lock_dir = true;
  return options;
}

void measure_traffic() {
  section("3. Terminal traffic: bytes written to an 80x25 xterm-256color terminal");
  std::vector<Frame> frames;
  {
    TempDir dir;
    PtyProcess p(dialward_in(dir, "setup"));
    expect(p.wait_for_text("Please Press Enter"), "title");
    p.wait_for_output_quiet();
    FrameMeter meter(p, p.raw_output().size(), frames);
    p.send("\r");
    expect(p.wait_for_text("Your response"), "main menu");
    meter.mark("setup: first menu (Enter after the title)", true);
    // Typed as a person types: the echo first, then Enter and the menu drawn again.
    p.send("9");
    expect(p.wait_for_row(24, "9"), "echo of 9");
    const size_t echo = meter.take("setup: echo of the typed \"9\"");
    p.send("\r");
    expect(p.wait_for_output_quiet(300ms), "quiet after 9");
    meter.mark("setup: redraw after unknown choice \"9\" + Enter", false);
    row("setup: echo of the typed \"9\" (for reference)",
        fmt("%.0f bytes", static_cast<double>(echo)));
    p.send("1\r");
    expect(p.wait_for_text("Please Enter First Init"), "editor prompt");
    meter.mark("setup: editor prompt (choice 1)", true);
    p.send("\r");
    expect(p.wait_for_text("Your response"), "menu after the editor");
    p.send("8\r");
    expect(p.wait_for_text("Did you remember"), "exit question");
    p.send("Y\r");
    p.wait_exit();
  }
  {
    TempDir dir;
    PtyProcess p(dialward_in(dir, "info"));
    expect(p.wait_for_text("Please hit ENTER"), "manual page 1");
    FrameMeter meter(p, 0, frames);
    meter.mark("info: page 1 (from start, terminal set-up included)", true);
    p.send("\r");
    expect(p.wait_for_text("Page 2"), "manual page 2");
    meter.mark("info: page 2", true);
    p.send("\r");
    p.wait_exit();
    row("info: leaving (terminal restored)",
        fmt("%.0f bytes", static_cast<double>(meter.take("info: leaving"))));
  }
  for (const Frame& f : frames) {
    if (f.text == 0) {
      target(f.what + " <= 64 B", fmt("%.0f bytes", static_cast<double>(f.bytes)), f.bytes <= 64);
    } else {
      // A full frame is its text plus positioning and colour: a quarter more, and the same
      // 64 bytes of housekeeping an unchanged redraw is allowed.
      const double limit = 1.25 * static_cast<double>(f.text) + 64;
      target(f.what,
             fmt("%.0f B, text %.0f B (limit %.0f)", static_cast<double>(f.bytes),
                 static_cast<double>(f.text), limit),
             static_cast<double>(f.bytes) <= limit);
    }
  }
}

// ---- 3b. idle ----------------------------------------------------------------------------

// CPU time a process has used so far, from /proc/PID/stat (user and system time), in ms.
double cpu_ms(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return NAN;
  std::istringstream fields(text.substr(name_end + 1));
  std::string field;
  // After the name: state, then ten fields, then user and system time in clock ticks.
  for (int i = 0; i < 11; ++i) fields >> field;
  long user = 0, system = 0;
  fields >> user >> system;
  return static_cast<double>(user + system) * 1000 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The CPU a program waiting at the menu for a key uses, in windows of several sizes: waiting
// in one ppoll, it should use none.
void measure_idle() {
  section("3b. Idle: CPU time of dialward setup waiting at the menu for a key, 2 s");
  constexpr auto IDLE = 2s;
  const struct {
    const char* what;
    int rows, cols;
  } windows[] = {{"80x25", 25, 80}, {"40x1", 1, 40}, {"20x5", 5, 20}};
  for (const auto& w : windows) {
    TempDir dir;
    PtyProcess::Options options = dialward_in(dir, "setup");
    options.rows = w.rows;
    options.cols = w.cols;
    PtyProcess p(options);
    // A small window may show none of the title's or the menu's words: the first bytes, and
    // the defaults written on the way to the menu, say where the run is.
    const auto until = [](const std::function<bool()>& done) {
      for (auto give_up = std::chrono::steady_clock::now() + 10s; !done();) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(10ms);
      }
      return true;
    };
    expect(until([&] { return !p.raw_output().empty(); }), "title");
    p.wait_for_output_quiet(300ms);
    p.send("\r");
    expect(until([&] { return dir.exists("dialward.dat"); }), "main menu");
    p.wait_for_output_quiet(300ms);
    const double before = cpu_ms(p.pid());
    std::this_thread::sleep_for(IDLE);
    const double used = cpu_ms(p.pid()) - before;
    target(std::string("CPU while idle <= 10 ms, window ") + w.what, fmt("%.0f ms", used),
           used <= 10);
    p.send("8\r");
    p.wait_for_output_quiet(300ms);
    p.send("y\r");
    p.wait_exit();
  }
}

// ---- 4. settings memory -----------------------------------------------------------------

// Writes `size` bytes of records to `path`, ending with a record that names `com_port`.
void write_config(const std::string& path, size_t size, bool long_line,
                  const std::string& com_port) {
  const std::string record = default_settings_for("Com2");
  const std::string last = default_settings_for(com_port);
  // The long line is the first value of a record of its own, so the last record is the
  // usual one and the modem must receive the usual lines.
  if (long_line) {
    write_repeated(path, "A", size, "\r\n" + record.substr(5) + last);
  } else {
    write_repeated(path, record, size, last);
  }
}

// The runs are pauses mostly, and only their memory is read: they run side by side to keep
// the bench short.
void run_init_jobs(std::vector<InitJob>& jobs) {
  std::vector<std::thread> threads;
  for (InitJob& job : jobs) {
    threads.emplace_back([&job] {
      try {
        TempDir dir;
        Modem modem(paths.modem, {"--timeout", "120"});
        write_config(dir.file_path("dialward.dat"), job.size, job.long_line, modem.path());
        // The median of three runs: one run's figure now and then carries a few stray pages.
        constexpr int RUNS = 3;
        std::vector<Run> runs = probe({{job.binary, "init"}}, RUNS, dir.path()).at(0);
        modem.stop();
        job.kib = median(field(runs, &Run::maxrss_kib));
        std::string expected;
        for (int i = 0; i < RUNS; ++i) expected += INIT_LINES;
        job.ok = modem.received() == expected;
        for (const Run& run : runs) job.ok = job.ok && run.status == 0;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "dialward_bench: %s: %s\n", job.what.c_str(), e.what());
      }
    });
  }
  for (auto& t : threads) t.join();
}

void report_settings_memory(const std::vector<InitJob>& jobs) {
  section("4b. Settings load: peak memory of dialward init on a large dialward.dat");
  for (const InitJob& job : jobs) {
    row("peak RSS, " + job.what, fmt("%.0f KiB", job.kib) + (job.ok ? "" : " (run failed)"));
  }
  for (size_t i = 1; i < jobs.size(); ++i) {
    const double ratio = jobs[i].kib / jobs[0].kib;
    target("constant memory: " + jobs[i].what + " <= 1.1x 1 MB's", fmt("%.2fx", ratio),
           ratio <= 1.1 && jobs[i].ok);
  }
}

// The measured programs run in scratch directories: their paths must not be relative.
std::string absolute(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) throw std::runtime_error("no such program: " + path);
  std::string result = real;
  free(real);
  return result;
}

// A program built beside this one.
std::string beside(const std::string& self, const char* name) {
  size_t slash = self.rfind('/');
  return absolute((slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" +
                  name);
}

std::string find_tio() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    std::string path = std::string(dir) + "/tio";
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: dialward_bench DIALWARD STANDIN_MODEM SPAWN_PROBE [--runs N]"
                 " [--startup-runs N] [--only pacing|footprint|traffic|frames|idle|memory]\n");
    return 2;
  }
  try {
    paths = {absolute(argv[1]),
             absolute(argv[2]),
             absolute(argv[3]),
             find_tio(),
             beside(argv[0], "bare_sender"),
             ""};
    try {
      paths.ncurses = beside(argv[0], "ncurses_frames");
    } catch (const std::exception&) {
      // built without ncurses: the frame sizes are then not compared
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dialward_bench: %s\n", e.what());
    return 2;
  }
  int runs = 10, startup_runs = 300;
  std::string only;
  for (int i = 4; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    if (arg == "--runs") runs = std::atoi(argv[i + 1]);
    if (arg == "--startup-runs") startup_runs = std::atoi(argv[i + 1]);
    if (arg == "--only") only = argv[i + 1];
  }
  auto wanted = [&](const char* name) { return only.empty() || only == name; };
  try {
    std::vector<Run> init_runs;
    if (wanted("pacing") || wanted("footprint")) measure_pacing(runs, init_runs);
    std::vector<InitJob> jobs;
    if (wanted("memory")) {
      jobs = {{"1 MB of short lines", paths.dialward, 1u << 20, false},
              {"200 MB of short lines", paths.dialward, 200u << 20, false},
              {"200 MB, one line", paths.dialward, 200u << 20, true}};
    }
    run_init_jobs(jobs);
    if (wanted("footprint")) measure_footprint(startup_runs, init_runs);
    if (wanted("traffic")) measure_traffic();
    if (wanted("frames")) measure_frame_sizes(paths.dialward, paths.ncurses);
    if (wanted("idle")) measure_idle();
    if (wanted("memory")) report_settings_memory(jobs);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dialward_bench: %s\n", e.what());
    return 2;
  }
  std::printf("\nprocess targets failed: %d\n", failed_targets);
  return failed_targets ? 1 : 0;
}
