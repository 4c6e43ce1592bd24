#include "shell/failure.h"

#include <unistd.h>

#include <cstdio>

#include "platform/run_end.h"
#include "shell/console.h"

std::string runtime_error_line(int code, std::string_view place) {
  char number[8];
  std::snprintf(number, sizeof number, "%03d", code);
  std::string line = "Runtime error ";
  line += number;
  line += " at ";
  line += place;
  line += ".";
  return line;
}

void runtime_error(int code, std::string_view place) {
  std::string line = runtime_error_line(code, place);
  if (Console::exists() && Console::current().stdout_is_display()) {
    Screen& screen = Console::current().screen();
    screen.write(line);
    screen.new_line();
  } else {
    line += '\n';
    for (size_t done = 0; done < line.size();) {
      ssize_t n = write(STDOUT_FILENO, line.data() + done, line.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  end_run(code);
}
