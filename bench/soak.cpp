// dialward_soak: dialward init in a loop against the stand-in modem for a given time, beside one
// long setup session typed on a pseudo-terminal. Every init run is checked: the five lines byte
// for byte, the pauses between them, its status, and that it leaves no lock file, no temporary
// and no process. The session's memory and descriptors are sampled as it goes, and the file
// is read back after every save. Prints a table; exits 1 on any failure.
//
// usage: dialward_soak DIALWARD STANDIN_MODEM SPAWN_PROBE [--minutes N | --seconds N]
//          [--setup-edits N] [--sample-every N] [--memory-growth-kib N] [--late-ms N]
//          [--busy-poll] [--seed N]
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "child_spawn.h"
#include "dialward_text.h"
#include "e2e.h"
#include "files.h"
#include "modem.h"
#include "processes.h"
#include "pty_process.h"
#include "screens.h"
#include "settings_file.h"
#include "table.h"
#include "temp_dir.h"

using namespace std::chrono_literals;

namespace {

struct Options {
  std::string dialward, modem, probe;
  double seconds = 600;
  long setup_edits = 5000;
  long sample_every = 100;
  double memory_growth_kib = 256;  // over the first sample, VmRSS or VmHWM
  double late_ms = 20;             // a pause or a run this far off 500 ms / 6.5 s is "late"
  bool busy_poll = false;
  unsigned seed = 0;
};
Options options;

constexpr double LINE_PAUSE_MS = 500;
constexpr double INIT_WALL_MS = 2000 + 5 * 500 + 2000;
// What the program bounds itself by: a line not taken within 10 s ends the run with 160. A
// pause can only look short where the modem read the line before it late; short by this much,
// it was short.
constexpr double LINE_BOUND_MS = 10000;
constexpr double EARLY_FAIL_MS = 100;

// ---- figures ----------------------------------------------------------------------------

double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double lowest(const std::vector<double>& v) {
  return v.empty() ? NAN : *std::min_element(v.begin(), v.end());
}

double highest(const std::vector<double>& v) {
  return v.empty() ? NAN : *std::max_element(v.begin(), v.end());
}

// Counts as the table shows them: table.h's fmt() is for measured figures.
std::string counts(const char* format, long a, long b = 0, long c = 0) {
  char text[120];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

std::string spread(const std::vector<double>& v, int decimals) {
  char text[120];
  std::snprintf(text, sizeof text, "%.*f / %.*f / %.*f ms", decimals, lowest(v), decimals,
                median(v), decimals, highest(v));
  return text;
}

double load_average() {
  double one = NAN;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &one) != 1) one = NAN;
    std::fclose(f);
  }
  return one;
}

// ---- failures -----------------------------------------------------------------------------

// Every fault is told on stderr as it is found, and counted by kind for the table.
class Faults {
 public:
  void add(const std::string& kind, const std::string& what) {
    std::lock_guard lock(mutex_);
    ++counts_[kind];
    std::fprintf(stderr, "soak: FAIL %s: %s\n", kind.c_str(), what.c_str());
  }
  long count(const std::string& kind) const {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(kind);
    return it == counts_.end() ? 0 : it->second;
  }
  long total() const {
    std::lock_guard lock(mutex_);
    long n = 0;
    for (const auto& [kind, count] : counts_) n += count;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, long> counts_;
};
Faults faults;

// ---- processes ----------------------------------------------------------------------------

// This program's children as /proc lists them. As a subreaper it is handed whatever an init
// run leaves behind once the launcher between them has ended.
std::set<pid_t> children() {
  std::set<pid_t> found;
  const std::string self = std::to_string(getpid());
  std::error_code ignored;
  for (auto it = std::filesystem::directory_iterator("/proc", ignored);
       it != std::filesystem::directory_iterator(); it.increment(ignored)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_bytes("/proc/" + name + "/stat").value_or("");
    const size_t end = stat.rfind(')');
    if (end == std::string::npos) continue;
    std::istringstream fields(stat.substr(end + 1));
    std::string state, ppid;
    fields >> state >> ppid;
    if (ppid == self) found.insert(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

std::string command_of(pid_t pid) {
  std::string cmd = read_bytes("/proc/" + std::to_string(pid) + "/cmdline").value_or("");
  std::replace(cmd.begin(), cmd.end(), '\0', ' ');
  return cmd;
}

struct Probed {
  double wall_ms = NAN;
  int status = -1;  // wait status
};

// One `dialward init` in `dir`, launched by spawn_probe in a session of its own (so it has no
// terminal, as at boot) and with `lock_dir` as its /run/lock.
Probed probe_init(const TempDir& dir, const TempDir& lock_dir) {
  ChildSpawn spawn;
  spawn.argv = {options.probe, "--runs",   "1",  "--private-lock-dir", lock_dir.path(),
                "--cwd",       dir.path(), "--", options.dialward,     "init"};
  spawn.new_session = true;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  spawn.stdout_fd = out[1];
  const pid_t pid = spawn.start();
  close(out[1]);
  const std::string text = read_all(out[0]);
  close(out[0]);
  int status = -1;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || status != 0) {
    throw std::runtime_error("spawn_probe failed");
  }
  Probed probed;
  std::istringstream line(text);
  std::string word;
  size_t index = 0;
  double maxrss = 0;
  if (!(line >> word >> index >> probed.wall_ms >> maxrss >> probed.status)) {
    throw std::runtime_error("spawn_probe said nothing");
  }
  probed.wall_ms /= 1000;
  return probed;
}

// ---- the init loop ------------------------------------------------------------------------

struct InitFigures {
  long runs = 0, failed_runs = 0;
  std::vector<double> walls_ms, pauses_ms;
  long late_pauses = 0, late_runs = 0;
  std::vector<double> loads;
};

// The three strings of run `n`: each run's own, so a line from another run cannot pass; an
// empty one and one of the full 80 characters now and then.
std::array<std::string, 3> strings_for(long n) {
  std::string third = "ATM0";
  if (n % 4 == 0) third = "";
  if (n % 4 == 1) {
    third = "ATS0=0 ";
    while (third.size() < 80) third += std::to_string(n % 10);
  }
  return {"ATZ", "AT&F1 E0 I" + std::to_string(n), third};
}

std::string sequence_of(const std::array<std::string, 3>& s) {
  return "\r\n" + s[0] + "\r\n" + s[1] + "\r\n" + s[2] + "\r\n\r\n";
}

// One run with every check; false when any failed.
bool init_run(long n, const TempDir& dir, const TempDir& lock_dir, InitFigures& figures,
              const std::atomic<pid_t>& setup_pid, std::set<pid_t>& known_leftovers) {
  const std::string tag = "init run " + std::to_string(n);
  long found = 0;
  const auto fault = [&](const char* kind, const std::string& what) {
    ++found;
    faults.add(kind, tag + ": " + what);
  };
  std::vector<std::string> modem_args = {"--timeout", "120"};
  if (options.busy_poll) modem_args.push_back("--busy-poll");
  Modem modem(options.modem, modem_args);
  const auto strings = strings_for(n);
  dir.write_file("dialward.dat", settings_file({strings[0], strings[1], strings[2], "14400",
                                                "Unlocked", modem.path()}));
  const Probed run = probe_init(dir, lock_dir);
  modem.stop();
  figures.loads.push_back(load_average());

  if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
    fault("status", fmt("wait status %.0f, not exit 0", run.status));
  }
  const std::string expected = sequence_of(strings);
  if (modem.received() != expected) {
    fault("bytes", "got \"" + escaped(modem.received()) + "\", not \"" + escaped(expected) + "\"");
  }
  figures.walls_ms.push_back(run.wall_ms);
  // Sleeping to absolute deadlines, a run cannot be shorter than its pauses.
  if (run.wall_ms < INIT_WALL_MS || run.wall_ms > INIT_WALL_MS + 5 * LINE_BOUND_MS) {
    fault("duration", fmt("%.2f ms", run.wall_ms));
  }
  if (run.wall_ms > INIT_WALL_MS + options.late_ms) {
    ++figures.late_runs;
    std::fprintf(stderr, "soak: late: %s: %.2f ms, load %.2f\n", tag.c_str(), run.wall_ms,
                 figures.loads.back());
  }
  const std::vector<double> ends = modem.line_end_times();
  for (size_t i = 1; i < ends.size(); ++i) {
    const double pause = (ends[i] - ends[i - 1]) * 1000;
    figures.pauses_ms.push_back(pause);
    // Late is told, with the load, so it can be set beside what else the machine did.
    if (std::fabs(pause - LINE_PAUSE_MS) > options.late_ms) {
      ++figures.late_pauses;
      std::fprintf(stderr, "soak: late: %s: pause %zu is %.3f ms, load %.2f\n", tag.c_str(), i,
                   pause, figures.loads.back());
    }
    if (pause < LINE_PAUSE_MS - EARLY_FAIL_MS || pause > LINE_PAUSE_MS + LINE_BOUND_MS) {
      fault("pause", fmt("pause %.0f is %.3f ms", static_cast<double>(i), pause));
    }
  }

  // A leftover is told once and cleared, so each run is judged on its own.
  for (const std::string& name : lock_dir.names()) {
    fault("lock", "left " + name + " in its lock directory");
    std::filesystem::remove_all(lock_dir.file_path(name));
  }
  const std::string host_lock = "/run/lock/" + uucp_lock_name(modem.path());
  if (std::filesystem::exists(std::filesystem::symlink_status(host_lock))) {
    fault("lock", host_lock + " on the host");
  }
  for (const std::string& name : dir.names()) {
    if (name == "dialward.dat") continue;
    fault("temporary", "left " + name);
    std::filesystem::remove_all(dir.file_path(name));
  }
  for (pid_t child : children()) {
    if (child == setup_pid.load() || known_leftovers.count(child)) continue;
    known_leftovers.insert(child);
    fault("process", fmt("left pid %.0f: ", child) + command_of(child));
  }
  ++figures.runs;
  if (found) ++figures.failed_runs;
  return found == 0;
}

void init_loop(std::chrono::steady_clock::time_point until, InitFigures& figures,
               const std::atomic<pid_t>& setup_pid) {
  TempDir dir, lock_dir;
  std::set<pid_t> known_leftovers;
  // At least one run, however short the time.
  for (long n = 1; n == 1 || std::chrono::steady_clock::now() < until; ++n) {
    try {
      init_run(n, dir, lock_dir, figures, setup_pid, known_leftovers);
    } catch (const std::exception& e) {
      ++figures.runs;
      ++figures.failed_runs;
      faults.add("harness", "init run " + std::to_string(n) + ": " + e.what());
    }
    if (n % 50 == 0) {
      std::fprintf(stderr, "soak: %ld init runs, %ld failed\n", figures.runs, figures.failed_runs);
    }
  }
}

// ---- the setup session --------------------------------------------------------------------

struct Sample {
  long edits;
  double rss_kib, hwm_kib;
  std::vector<std::string> fds;  // "N -> target", by number
};

struct SetupFigures {
  long edits = 0, saves = 0, other_keys = 0;
  std::vector<Sample> samples;
  int exit_status = -1;
  double seconds = 0;
  bool ended = false;  // the session ran to its last check
};

double status_kib(const std::string& status, const char* key) {
  const size_t at = status.find(key);
  return at == std::string::npos ? NAN : std::strtod(status.c_str() + at + strlen(key), nullptr);
}

std::vector<std::string> descriptors(pid_t pid) {
  std::map<int, std::string> by_number;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ignored;
  for (auto it = std::filesystem::directory_iterator(dir, ignored);
       it != std::filesystem::directory_iterator(); it.increment(ignored)) {
    const std::string target = std::filesystem::read_symlink(it->path(), ignored).string();
    by_number[std::stoi(it->path().filename().string())] = target;
  }
  std::vector<std::string> list;
  for (const auto& [fd, target] : by_number) list.push_back(std::to_string(fd) + " -> " + target);
  return list;
}

// Glyphs a user may type, as the terminal sends them and as code page 437 stores them.
struct Glyph {
  const char* utf8;
  char cp437;
};
constexpr Glyph GLYPHS[] = {
    {"\xc3\xa9", '\x82'}, {"\xc3\xbc", '\x81'},     {"\xc2\xa3", '\x9c'},
    {"\xc3\xb1", '\xa4'}, {"\xe2\x96\x91", '\xb0'},
};

// A value typed key by key, now and then with a slip mended by Backspace.
struct Typed {
  std::vector<std::string> keys;
  std::string shown, stored;
};

// Short enough that the status row never wraps, however many of its glyphs are multi-byte.
Typed typed_value(std::mt19937& rng, const std::string& current) {
  std::uniform_int_distribution<int> percent(0, 99), ascii(0x20, 0x7e);
  for (;;) {
    Typed t;
    const int length = percent(rng) < 5 ? 0 : std::uniform_int_distribution<int>(1, 50)(rng);
    int glyphs = 0;
    for (int i = 0; i < length; ++i) {
      if (percent(rng) < 4) t.keys.insert(t.keys.end(), {std::string(1, char(ascii(rng))), "\x7f"});
      if (glyphs < 3 && percent(rng) < 8) {
        const Glyph& g = GLYPHS[static_cast<size_t>(percent(rng)) % std::size(GLYPHS)];
        ++glyphs;
        t.keys.push_back(g.utf8);
        t.shown += g.utf8;
        t.stored += g.cp437;
      } else {
        const char c = char(ascii(rng));
        t.keys.emplace_back(1, c);
        t.shown += c;
        t.stored += c;
      }
    }
    // A value that changes nothing could not tell the edit was taken.
    if (t.shown != current) return t;
  }
}

class SetupSession {
 public:
  SetupSession(SetupFigures& figures, std::atomic<pid_t>& pid_out)
      : figures_(figures), rng_(options.seed) {
    PtyProcess::Options o;
    o.argv = {options.dialward, "setup"};
    o.cwd = dir_.path();
    o.private_lock_dir = true;
    p_ = std::make_unique<PtyProcess>(o);
    pid_out = p_->pid();
  }

  void run() {
    const auto start = std::chrono::steady_clock::now();
    if (!p_->wait_for_text(TITLE_PROMPT, 30s)) return fail("no title", true);
    key("\r");
    if (!menu()) return;
    if (!saved_as(settings_file(std::span<const std::string>(DEFAULTS)), "")) return;
    stored_ = {DEFAULTS.begin(), DEFAULTS.end()};
    saved_ = settings_file(std::span<const std::string>(stored_));
    sample();
    std::uniform_int_distribution<int> field(0, 5), round(1, 8), percent(0, 99);
    long next_save = round(rng_);
    while (figures_.edits < options.setup_edits) {
      if (!edit(static_cast<size_t>(field(rng_)))) return;
      if (figures_.edits % options.sample_every == 0) sample();
      if (--next_save == 0 || figures_.edits == options.setup_edits) {
        if (!save()) return;
        next_save = round(rng_);
      }
      // What else a user does at the menu: a choice that is none, and leaving, thought better of.
      if (percent(rng_) < 2 && !other_choice("9", "")) return;
      if (percent(rng_) < 2 && !other_choice("8", "n")) return;
    }
    // Edits not saved do not reach the file.
    if (!edit(0) || !edit(5)) return;
    key("8");
    key("\r");
    if (!p_->wait_for_text(EXIT_QUESTION, 30s)) return fail("no exit question", true);
    key("y");
    key("\r");
    const PtyProcess::Exit exit = p_->wait_exit(30s);
    figures_.exit_status = exit.exited ? exit.status : -1;
    if (!exit.exited || exit.status != 1) {
      fail(fmt("ended with status %.0f, signal %.0f, not 1", exit.status, exit.signal), false);
    }
    if (read_bytes(dir_.file_path("dialward.dat")) != saved_) {
      fail("the file after leaving is not the last save", false);
    }
    for (const std::string& name : dir_.names()) {
      if (name != "dialward.dat") fail("left " + name, false);
    }
    figures_.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures_.ended = true;
  }

 private:
  void fail(const std::string& what, bool dump) {
    faults.add("setup", counts("after %ld edits: ", figures_.edits) + what +
                            (dump ? "\n" + screen_dump(*p_) : ""));
  }

  void key(const std::string& k) { p_->send(k); }

  // The menu with the values as typed, whole, within a bound that only guards against a hang.
  bool menu() {
    if (wait_for_screen(*p_, menu_screen(shown_), 30s)) return true;
    fail("the menu never showed the values typed", true);
    return false;
  }

  bool edit(size_t field) {
    const Typed t = typed_value(rng_, shown_[field]);
    key(std::to_string(field + 1));
    key("\r");
    for (const std::string& k : t.keys) key(k);
    key("\r");
    shown_[field] = t.shown;
    stored_[field] = t.stored;
    ++figures_.edits;
    return menu();
  }

  bool other_choice(const std::string& choice, const std::string& answer) {
    key(choice);
    key("\r");
    if (!answer.empty()) {
      if (!p_->wait_for_text(EXIT_QUESTION, 30s)) {
        fail("no exit question", true);
        return false;
      }
      key(answer);
      key("\r");
    }
    ++figures_.other_keys;
    return menu();
  }

  // Every read while the save is under way is the old file or the new one.
  bool saved_as(const std::string& expected, const std::string& old) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      const std::optional<std::string> now = read_bytes(dir_.file_path("dialward.dat"));
      if (now == expected) break;
      if (now && *now != old) {
        fail("the file read as \"" + escaped(*now) + "\" during a save", false);
        return false;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        fail("the save never reached the file", true);
        return false;
      }
      std::this_thread::sleep_for(2ms);
    }
    for (const std::string& name : save_temporaries(dir_.path())) fail("left " + name, false);
    return true;
  }

  bool save() {
    key("7");
    key("\r");
    const std::string expected = settings_file(std::span<const std::string>(stored_));
    if (!saved_as(expected, saved_)) return false;
    saved_ = expected;
    ++figures_.saves;
    return menu();
  }

  // Taken while the program waits for a key, so nothing of a save is still open.
  void sample() {
    const pid_t pid = p_->pid();
    wait_until_asleep(pid, 10s);
    Sample s{figures_.edits, NAN, NAN, descriptors(pid)};
    // A descriptor seen changed is looked at again before it counts, in case the program had
    // not yet gone back to its wait.
    for (int tries = 0;
         !figures_.samples.empty() && tries < 5 && s.fds != figures_.samples.front().fds; ++tries) {
      std::this_thread::sleep_for(100ms);
      wait_until_asleep(pid, 10s);
      s.fds = descriptors(pid);
    }
    const std::string status = read_bytes("/proc/" + std::to_string(pid) + "/status").value_or("");
    s.rss_kib = status_kib(status, "VmRSS:");
    s.hwm_kib = status_kib(status, "VmHWM:");
    if (!figures_.samples.empty()) {
      const Sample& first = figures_.samples.front();
      // Each is told once, at the first sample past it; the table has the rest.
      if (s.fds != first.fds && !fds_told_) {
        fds_told_ = true;
        std::string was, now;
        for (const auto& d : first.fds) was += " [" + d + "]";
        for (const auto& d : s.fds) now += " [" + d + "]";
        fail("descriptors changed from" + was + " to" + now, false);
      }
      if (!memory_told_ && (s.rss_kib > first.rss_kib + options.memory_growth_kib ||
                            s.hwm_kib > first.hwm_kib + options.memory_growth_kib)) {
        memory_told_ = true;
        fail(fmt("memory grew: VmRSS %.0f KiB, VmHWM %.0f KiB", s.rss_kib, s.hwm_kib) +
                 fmt(" (first %.0f, %.0f)", first.rss_kib, first.hwm_kib),
             false);
      }
    }
    figures_.samples.push_back(std::move(s));
  }

  SetupFigures& figures_;
  std::mt19937 rng_;
  TempDir dir_;
  std::unique_ptr<PtyProcess> p_;
  Values shown_ = DEFAULTS;
  std::vector<std::string> stored_;
  std::string saved_;
  bool fds_told_ = false, memory_told_ = false;
};

// ---- the table ----------------------------------------------------------------------------

void report(const InitFigures& init, const SetupFigures& setup, double load_before) {
  section("Init loop: dialward init against the stand-in modem, each run checked");
  target("runs / failed runs", counts("%ld / %ld", init.runs, init.failed_runs),
         init.failed_runs == 0 && init.runs > 0);
  row("faults: bytes / status / pause / duration",
      counts("%ld / %ld / ", faults.count("bytes"), faults.count("status")) +
          counts("%ld / %ld", faults.count("pause"), faults.count("duration")));
  row("faults: lock file left / temporary left / process left",
      counts("%ld / %ld / %ld", faults.count("lock"), faults.count("temporary"),
             faults.count("process")));
  row("faults of the soak itself (a modem or launcher that failed)",
      counts("%ld", faults.count("harness")));
  row("run duration min / median / max (ideal 6500 ms)", spread(init.walls_ms, 2));
  row("pause, line end to line end, min / median / max (500 ms)", spread(init.pauses_ms, 3));
  std::vector<double> errors;
  for (double p : init.pauses_ms) errors.push_back(std::fabs(p - LINE_PAUSE_MS));
  std::sort(errors.begin(), errors.end());
  const double p99 = errors.empty() ? NAN : errors[errors.size() * 99 / 100];
  row("pause error median / 99th percentile / max",
      fmt("%.3f / %.3f / %.3f ms", median(errors), p99, highest(errors)));
  row(fmt("late: pauses off by > %.0f ms / runs over 6.5 s + %.0f ms", options.late_ms,
          options.late_ms),
      counts("%ld of %ld", init.late_pauses, static_cast<long>(init.pauses_ms.size())) +
          counts(" / %ld of %ld", init.late_runs, init.runs));

  section("Setup session: keys typed on an 80x25 pty, memory and descriptors sampled");
  target("edits / saves, each save read back as it was made",
         counts("%ld / %ld", setup.edits, setup.saves) + (setup.ended ? "" : " (cut short)"),
         faults.count("setup") == 0 && setup.ended);
  row("other choices (9, 8 answered n)", counts("%ld", setup.other_keys));
  row("session time, edits a second",
      fmt("%.0f s, %.1f", setup.seconds,
          setup.seconds > 0 ? static_cast<double>(setup.edits) / setup.seconds : 0));
  if (!setup.samples.empty()) {
    const Sample& first = setup.samples.front();
    const Sample& last = setup.samples.back();
    double max_rss = 0;
    for (const Sample& s : setup.samples) max_rss = std::max(max_rss, s.rss_kib);
    row(counts("samples (every %ld edits)", options.sample_every),
        fmt("%.0f", static_cast<double>(setup.samples.size())));
    // What grows in the second half is not the first frames' and saves' pages being touched.
    const Sample& half = setup.samples[setup.samples.size() / 2];
    row("VmRSS first / last / max",
        fmt("%.0f / %.0f / %.0f KiB", first.rss_kib, last.rss_kib, max_rss));
    row(counts("VmRSS at edit %ld / last", half.edits),
        fmt("%.0f / %.0f KiB", half.rss_kib, last.rss_kib));
    row("VmHWM first / last", fmt("%.0f / %.0f KiB", first.hwm_kib, last.hwm_kib));
    row("open descriptors first / last", fmt("%.0f / %.0f", static_cast<double>(first.fds.size()),
                                             static_cast<double>(last.fds.size())));
    for (const std::string& fd : last.fds) row("  descriptor", fd);
  }
  row("exit status (8, y)", fmt("%.0f", setup.exit_status));

  section("Machine");
  double load_max = load_before;
  for (double l : init.loads) load_max = std::max(load_max, l);
  row("load average (1 min) before / max during / after",
      fmt("%.2f / %.2f / %.2f", load_before, load_max, load_average()));
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: dialward_soak DIALWARD STANDIN_MODEM SPAWN_PROBE [--minutes N | --seconds "
               "N] [--setup-edits N] [--sample-every N] [--memory-growth-kib N] [--late-ms N] "
               "[--busy-poll] [--seed N]\n");
  std::exit(2);
}

std::string absolute(const char* path) {
  char* real = realpath(path, nullptr);
  if (!real) throw std::runtime_error(std::string("no such program: ") + path);
  std::string result = real;
  free(real);
  return result;
}

void parse(int argc, char** argv) {
  if (argc < 4) usage();
  options.dialward = absolute(argv[1]);
  options.modem = absolute(argv[2]);
  options.probe = absolute(argv[3]);
  options.seed = static_cast<unsigned>(time(nullptr));
  for (int i = 4; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--busy-poll") {
      options.busy_poll = true;
      continue;
    }
    if (i + 1 >= argc) usage();
    const double value = std::strtod(argv[++i], nullptr);
    if (arg == "--minutes") {
      options.seconds = value * 60;
    } else if (arg == "--seconds") {
      options.seconds = value;
    } else if (arg == "--setup-edits") {
      options.setup_edits = static_cast<long>(value);
    } else if (arg == "--sample-every") {
      options.sample_every = std::max(1L, static_cast<long>(value));
    } else if (arg == "--memory-growth-kib") {
      options.memory_growth_kib = value;
    } else if (arg == "--late-ms") {
      options.late_ms = value;
    } else if (arg == "--seed") {
      options.seed = static_cast<unsigned>(value);
    } else {
      usage();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    parse(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dialward_soak: %s\n", e.what());
    return 2;
  }
  // What an init run leaves running comes to this process, to be found.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  const double load_before = load_average();
  std::printf("soak: %.0f s of init runs, a setup session of %ld edits, seed %u\n", options.seconds,
              options.setup_edits, options.seed);
  std::fflush(stdout);

  InitFigures init;
  SetupFigures setup;
  std::atomic<pid_t> setup_pid{-1};
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(options.seconds);
  std::thread session;
  std::atomic<bool> session_started{false};
  if (options.setup_edits > 0) {
    session = std::thread([&] {
      try {
        SetupSession s(setup, setup_pid);
        session_started = true;
        s.run();
      } catch (const std::exception& e) {
        faults.add("setup", std::string("harness: ") + e.what());
      }
      session_started = true;
      setup_pid = -1;
    });
    // Until its pid is known, the session's dialward would look like an init run's leftover.
    while (!session_started) std::this_thread::sleep_for(1ms);
  } else {
    setup.ended = true;
  }
  init_loop(std::chrono::time_point_cast<std::chrono::steady_clock::duration>(until), init,
            setup_pid);
  if (session.joinable()) session.join();
  report(init, setup, load_before);
  std::printf("\nfaults: %ld\n", faults.total());
  return faults.total() == 0 && failed_targets == 0 ? 0 : 1;
}
