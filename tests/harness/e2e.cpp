/*
 * Helpers for end-to-end runs. start_with_baseline() holds the program back behind a shell while
 * the terminal's modes are read, and handed_back() later compares the modes and output against
 * that baseline. The rest makes and undoes a read-only bind mount and spells UUCP lock names and
 * contents.
 */
#include "e2e.h"

#include <sys/mount.h>

#include <cstdio>
#include <regex>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "bytes.h"

Started start_with_baseline(PtyProcess::Options options) {
  const bool piped = options.stdin_mode == PtyProcess::Options::Stdin::Pipe;
  // After -c and the script, the first argument becomes $0 and the others "$@", so the exec runs
  // the caller's argv unchanged.
  std::vector<std::string> argv = {"/bin/sh", "-c",
                                   "ulimit -c 0; echo ready; read go; exec \"$0\" \"$@\""};
  argv.insert(argv.end(), options.argv.begin(), options.argv.end());
  options.argv = argv;
  Started started;
  started.process = std::make_unique<PtyProcess>(options);
  if (!started.process->wait_for_text("ready")) throw std::runtime_error("shell did not start");
  // Read between "ready" and the line that releases the shell, while the program cannot have
  // changed the modes yet.
  started.modes_before = started.process->stty_settings();
  started.process->send(piped ? "\n" : "\r");
  return started;
}

::testing::AssertionResult handed_back(const PtyProcess& p, const std::string& modes_before) {
  std::string problems;
  if (p.stty_settings() != modes_before) {
    problems += "modes " + p.stty_settings() + ", before the run " + modes_before + "; ";
  }
  if (!p.cursor_visible()) problems += "the cursor is hidden; ";
  const std::string raw = p.raw_output();
  // The last attribute control is a reset; text drawn after it is in the terminal's own colours.
  const std::regex attributes("\x1b\\[[0-9;]*m");
  std::string last;
  for (auto it = std::sregex_iterator(raw.begin(), raw.end(), attributes);
       it != std::sregex_iterator(); ++it) {
    last = it->str();
  }
  // SGR without a parameter means 0, so both spellings are a reset.
  if (last != "\x1b[m" && last != "\x1b[0m") {
    problems += "the last attribute control is not a reset: " +
                (last.empty() ? std::string("there is none") : "\"" + escaped(last) + "\"") +
                ", and the output ends \"" +
                escaped(raw.size() > 40 ? raw.substr(raw.size() - 40) : raw) + "\"";
  }
  if (problems.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "terminal not handed back: " << problems;
}

ReadOnlyMount::ReadOnlyMount(std::string path) : path_(std::move(path)) {
  if (mount(path_.c_str(), path_.c_str(), nullptr, MS_BIND, nullptr) != 0) return;
  mounted_ = true;
  // The first bind mount ignores a read-only flag, so a remount has to set it; if that fails, the
  // writable bind is taken off again.
  ok_ = mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  if (!ok_) undo();
}

ReadOnlyMount::~ReadOnlyMount() {
  undo();
}

void ReadOnlyMount::undo() {
  if (!mounted_) return;
  // A mount still in use refuses a plain unmount; MNT_DETACH takes it out of the tree now and
  // finishes once it is free.
  if (umount2(path_.c_str(), 0) != 0) umount2(path_.c_str(), MNT_DETACH);
  mounted_ = false;
}

std::string uucp_lock_name(const std::string& device) {
  std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
  // A device without the "/dev/" prefix keeps its whole name: "ttyS0" gives "LCK..ttyS0".
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return "LCK.." + name;
}

std::string uucp_lock_line(pid_t owner) {
  char line[16];
  // Pid 1234 is padded with six spaces; the ten columns, newline and terminator take 12 of the 16
  // bytes.
  std::snprintf(line, sizeof line, "%10d\n", static_cast<int>(owner));
  return line;
}
