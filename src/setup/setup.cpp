/*
 * Runs the setup dialogue: a title, the loading of the settings, then a menu that is redrawn after
 * each answer. An answer is looked up in a table whose entry names either a field to edit or a
 * procedure to call. Edits change only the record in memory and reach the file through choice 7.
 * Nothing returns from the menu loop; the run is ended from inside it.
 */
#include "setup/setup.h"

#include "core/run_end.h"
#include "init/init.h"
#include "shell/console.h"
#include "shell/failure.h"

namespace {

// Two characters are kept so that "12" stays "12" and matches no key. With a limit of 1 it would
// be cut to "1" and open the first editor.
constexpr size_t CHOICE_MAX_LEN = 2;
// The answer to the exit question.
constexpr size_t EXIT_ANSWER_MAX_LEN = 50;
constexpr int EXIT_SETUP_STATUS = 1;

// Each entry sets exactly one of field and handler. The menu calls the handler unchecked when
// field is null, so an entry with neither would call a null pointer.
struct Choice {
  const char* key;
  PromptRows prompt;   // for the editors
  SettingField field;  // the edited field, or null
  void (*handler)();   // for the others
};

constexpr Choice CHOICES[] = {
    {"1",
     {{" Please Enter First Init string to send - Start with AT : "}, 1},
     &Settings::init_string_1,
     nullptr},
    {"2",
     {{" Please Enter Second Init string to send - Start with AT : "}, 1},
     &Settings::init_string_2,
     nullptr},
    {"3",
     {{" Please Enter Third Init string to send - Start with AT: "}, 1},
     &Settings::init_string_3,
     nullptr},
    {"4", {{" Please Enter You max modem speed : "}, 1}, &Settings::modem_speed, nullptr},
    {"5", {{" Please Enter  \"Locked\" or \"Unlocked\" : "}, 1}, &Settings::port_status, nullptr},
    {"6",
     {{" Please Enter the comport that you wish the Init sting sent : ",
       " Please enter COM1 or COM2 or COM3 or COM4 "},
      2},
     &Settings::com_port,
     nullptr},
    {"7", {{}, 0}, nullptr, save_settings},
    {"8", {{}, 0}, nullptr, confirm_exit},
};

struct StatusRow {
  const char* label;
  SettingField field;
};

constexpr const char* BORDER = "*************************************";

constexpr StatusRow STATUS_ROWS[] = {
    {"**First String  : ", &Settings::init_string_1},
    {"**Second String : ", &Settings::init_string_2},
    {"**Third String  : ", &Settings::init_string_3},
    {"**Modem Speed   : ", &Settings::modem_speed},
    {"**Port Status   : ", &Settings::port_status},
    {"**Com Port      : ", &Settings::com_port},
};

constexpr const char* MENU_ROWS[] = {
    "      1 - Enter First Initilazation String to send to modem.",
    "      2 - Enter Second Initilazation String to send to modem.",
    "      3 - Enter third string to send to modem.",
    "      4 - Enter Modem Speed",
    "      5 - Port Status",
    "      6 - Com Port to Use",
    "      7 - Save Data",
    "      8 - Exit to Dos",
};

}  // namespace

void run_setup() {
  clear_screen();
  fresh_screen();
  show_title_screen(5);
  set_text_color(LIGHT_RED_BLINK);
  write_row("Please Press Enter");
  // With a limit of 0 the typed text is dropped, so this only waits for Enter.
  read_line(0);
  // Only "no such file" means there is no file yet (a directory in its place is refused by
  // the writing); any other failure leaves the file as it is and ends the run.
  bool no_file = false;
  // This open only finds out whether the file is there. It is closed unread, so that an existing
  // file and one just written both go through the open and load below.
  if (int code = open_config_file(no_file); code == 0) {
    close_config_file();
  } else if (no_file) {
    write_default_settings();
  } else {
    runtime_error(code, "run_setup");
  }
  if (int code = open_config_file()) runtime_error(code, "run_setup");
  load_settings();
  // There is no exit condition: the loop stops when something inside it ends the run, such as a
  // confirmed exit or a failed save.
  for (;;) show_main_menu();
}

void show_main_menu() {
  fresh_screen();
  write_line();
  write_row("                      Main Menu");
  write_line();
  write_row(BORDER);
  write_row("*********** Status Box **************");
  write_row(BORDER);
  // The values come from the record in memory, so the box shows edits that are not saved yet.
  for (const StatusRow& row : STATUS_ROWS) write_row(row.label + settings.*row.field);
  write_row(BORDER);
  write_line();
  for (const char* row : MENU_ROWS) write_row(row);
  write_line();
  write_row(" Your response : ");
  std::string choice = read_line(CHOICE_MAX_LEN);
  // The keys differ, so at most one entry runs. An empty or unknown answer matches none, and the
  // caller's loop draws the menu again.
  for (const Choice& c : CHOICES) {
    if (choice != c.key) continue;
    if (c.field) {
      edit_setting(c.prompt, c.field);
    } else {
      c.handler();
    }
  }
}

void edit_setting(const PromptRows& prompt_rows, std::string Settings::*field) {
  fresh_screen();
  write_line();
  for (size_t i = 0; i < prompt_rows.count; ++i) write_row(prompt_rows.rows[i]);
  // The typed line replaces the old value even when it is empty, so Enter alone clears the field.
  // The limit is the one the file reader uses, so a longer line is cut here to 80 characters and
  // not on the next load.
  settings.*field = read_line(SETTING_MAX_LEN);
}

void confirm_exit() {
  fresh_screen();
  write_line();
  write_row(" Did you remember to Save your Data ?  Y or N ");
  std::string answer = read_line(EXIT_ANSWER_MAX_LEN);
  // The whole answer has to match: "yes" counts as a no, and returning leads back to the menu.
  if (answer == "Y" || answer == "y") exit_setup();
}

void exit_setup() {
  fresh_screen();
  set_text_mode(TEXT_MODE_80);
  end_run(EXIT_SETUP_STATUS);
}
