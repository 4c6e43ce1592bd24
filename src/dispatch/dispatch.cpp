/*
 * Turns the arguments into a DOS-style tail, takes its first word and runs what the table pairs
 * with it. A word that matches nothing leaves a cleared screen and status 0, the same status as a
 * command that returns.
 */
#include "dispatch/dispatch.h"

#include "info/info.h"
#include "init/init.h"
#include "setup/setup.h"
#include "shell/console.h"

namespace {

struct Command {
  const char* word;
  void (*run)();
};

// Compared exactly, case included, in this order. The empty word is the bare command line.
constexpr Command COMMANDS[] = {
    {"setup", run_setup},       {"SETUP", run_setup},         {"init", run_init},
    {"INIT", run_init},         {"info", show_documentation}, {"INFO", show_documentation},
    {"", show_command_summary},
};

bool is_separator(char c) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and would split
  // words.
  return static_cast<unsigned char>(c) <= 0x20;
}

}  // namespace

std::string command_word(std::string_view tail) {
  size_t start = 0;
  while (start < tail.size() && is_separator(tail[start])) ++start;
  size_t end = start;
  while (end < tail.size() && !is_separator(tail[end])) ++end;
  return std::string(tail.substr(start, end - start));
}

std::string command_tail(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    tail += ' ';
    tail += argv[i];
  }
  return tail;
}

int dispatch(const std::string& word) {
  clear_screen();
  fresh_screen();
  for (const Command& command : COMMANDS) {
    // The loop runs on after a match; the table's words differ, so at most one command runs.
    if (word == command.word) command.run();
  }
  return 0;
}
