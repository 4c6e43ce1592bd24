/*
 * Runs the boot sequence: check the configuration file, load it, show the title, open the port,
 * then send five lines at a fixed pace. A step that fails ends the run there, so the steps after
 * it can rely on the file being read and the port being open. Port and console are both reached
 * through Run::current(), so a Run must exist before run_init is called.
 */
#include "init/init.h"

#include <string>

#include "core/run_end.h"
#include "port/modem_port.h"
#include "settings/settings.h"
#include "shell/console.h"
#include "shell/failure.h"
#include "shell/run.h"

namespace {

constexpr int TITLE_MS = 2000;
constexpr int LINE_PAUSE_MS = 500;
constexpr int DONE_MS = 2000;
constexpr int CONFIG_ERROR_MS = 1500;

void blank_lines(int n) {
  for (int i = 0; i < n; ++i) write_line();
}

// Sends one line, then pauses; a failure ends the run.
void send_line(const std::string& text) {
  ModemPort& modem_port = Run::current().modem_port();
  if (modem_port.to_display()) {
    write_row(text);
  } else {
    // Sending may wait on a stalled port: the screen says so before it does.
    Run::current().console().present();
    if (int code = modem_port.send_line(text)) runtime_error(code, "run_init");
  }
  // Both branches pause, so lines shown on the display keep the pace they would have on a port.
  pause_ms(LINE_PAUSE_MS);
}

}  // namespace

void show_title_screen(int lead_blank_lines) {
  set_text_mode(TEXT_MODE_40);
  set_text_color(LIGHT_RED);
  hide_cursor();
  blank_lines(lead_blank_lines);
  write_row("               D I A L ");
  blank_lines(1);
  write_row("        I N I T I L A Z A T I O N");
  blank_lines(1);
  write_row("              W A R D E N ");
  blank_lines(4);
  write_row("            Version 3.0 for Linux");
  write_row("                Modem reset at boot");
  write_row("                with a setup menu");
  blank_lines(3);
}

void show_config_error() {
  fresh_screen();
  set_text_color(LIGHT_RED_BLINK);
  write_row("Error in Configuration file.  Please run DIALWARD SETUP");
  blank_lines(1);
  write_row("Modem NOT initilized");
  blank_lines(1);
  pause_ms(CONFIG_ERROR_MS);
}

void run_init() {
  fresh_screen();
  clear_screen();
  // Tried before the title and the port, so a missing file leaves the modem untouched.
  if (int code = open_config_file()) {
    show_config_error();
    end_run(code);  // so a boot script can tell the modem was not initialised
  }
  load_settings();
  fresh_screen();
  show_title_screen(6);
  pause_ms(TITLE_MS);
  set_text_mode(TEXT_MODE_80);
  blank_lines(4);
  write_row("Initilizating Modem.. Please wait.....");
  const Console& console = Run::current().console();
  if (int code = Run::current().modem_port().open(
          settings.com_port, [&console](int fd) { return console.shows(fd); })) {
    runtime_error(code, "run_init");
  }
  // Empty strings are sent too, as a bare CR LF. With just ATZ set, the modem gets CR LF, ATZ CR
  // LF, then three more CR LF, and the sequence still takes five pauses, 2500 ms.
  send_line("");
  send_line(settings.init_string_1);
  send_line(settings.init_string_2);
  send_line(settings.init_string_3);
  send_line("");
  blank_lines(2);
  write_row("Modem Initilized");
  blank_lines(1);
  pause_ms(DONE_MS);
}
