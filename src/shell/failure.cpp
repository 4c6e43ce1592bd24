#include "shell/failure.h"

#include <unistd.h>

#include <cstdio>

#include "core/run_end.h"
#include "core/write_within.h"
#include "shell/console.h"
#include "shell/run.h"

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
  if (Run::exists() && Run::current().console().shows(STDOUT_FILENO)) {
    Screen& screen = Run::current().console().screen();
    screen.write(line);
    screen.new_line();
  } else {
    // What the screens have written goes out first (on the display, or as the journal's
    // rows), so a log that gets both reads in the order they happened.
    if (Run::exists()) Run::current().console().present();
    line += '\n';
    // Standard output may be a pipe nobody reads (a stalled journal): the line waits for room
    // no longer than a line waits for the port, and is then given up, whatever stopped it, so
    // the run still ends with its code. The descriptor is shared with other processes, so it
    // stays blocking; write_within writes only what a pipe with room takes at once.
    Deadline deadline(WRITE_BOUND_MS);
    write_within(STDOUT_FILENO, line, deadline);
  }
  end_run(code);
}
