// The texts dialward shows or sends, in one place for every test: the C++ tests include this
// file, and the boot cases read it through the JSON that tests/boot/dialward_text_json.cpp
// writes from it at build time.
#pragma once

#include <array>
#include <string>
#include <vector>

// The setup menu's last row, where the choice is typed.
inline const std::string RESPONSE_ROW = " Your response : ";
// The title that init and setup show in 40-column mode: its three words, two rows apart, then
// the credit lines (whose wording is free; their indents are not) and the prompt below them.
inline const std::vector<std::string> TITLE_WORDS = {
    "               D I A L", "        I N I T I L A Z A T I O N", "              W A R D E N"};
inline const std::vector<std::string> CREDITS = {"            Version 3.0 for Linux",
                                                 "                Modem reset at boot",
                                                 "                with a setup menu"};
inline const std::vector<size_t> CREDIT_INDENTS = {12, 16, 16};
// Rows from the title's first word to its first credit line.
constexpr int TITLE_CREDITS_OFFSET = 9;
// setup's title: five blank rows, then the words; its prompt blinks on row 20.
constexpr int SETUP_TITLE_ROW = 5;
constexpr int TITLE_PROMPT_ROW = 20;
inline const std::string TITLE_PROMPT = "Please Press Enter";
// init's title stands one row lower.
constexpr int INIT_TITLE_ROW = 6;

// setup's title screen, 25 rows, with the credit lines given.
inline std::vector<std::string> title_screen(const std::vector<std::string>& credits) {
  std::vector<std::string> rows(25, "");
  for (size_t i = 0; i < TITLE_WORDS.size(); ++i) rows[SETUP_TITLE_ROW + 2 * i] = TITLE_WORDS[i];
  for (size_t i = 0; i < credits.size(); ++i) {
    rows[SETUP_TITLE_ROW + TITLE_CREDITS_OFFSET + i] = credits[i];
  }
  rows[TITLE_PROMPT_ROW] = TITLE_PROMPT;
  return rows;
}

// What "dialward init" shows while it sends, and once it has.
inline const std::string INIT_PROGRESS = "Initilizating Modem.. Please wait.....";
inline const std::string INIT_DONE = "Modem Initilized";
// Its screen without a configuration file: the two lines on rows 0 and 2.
inline const std::string CONFIG_ERROR = "Error in Configuration file.  Please run DIALWARD SETUP";
inline const std::string NOT_INITIALISED = "Modem NOT initilized";

// Below each page of "dialward info".
inline const std::string PAGE_PROMPT = "Please hit ENTER to continue.";
// What "dialward init" sends with the default settings: five lines, each ended with CR LF.
inline const std::string DEFAULT_SEQUENCE = "\r\nATZ\r\n\r\n\r\n\r\n";
// Settings a user saved earlier, which a fault must leave as they are.
inline const std::vector<std::string> OLD_FIELDS = {"ATZ OLD", "ATE0",     "ATM0",
                                                    "14400",   "Unlocked", "Com2"};

// The six settings in file order, and their defaults.
using Values = std::array<std::string, 6>;
inline const Values DEFAULTS = {"ATZ", "", "", "14400", "Unlocked", "Com2"};
inline const std::string BORDER = "*************************************";

// The prompt rows of the six editors (menu choices 1 to 6), from the screen's second row; each
// ends with the space before the input.
inline const std::vector<std::vector<std::string>> EDITOR_PROMPTS = {
    {" Please Enter First Init string to send - Start with AT : "},
    {" Please Enter Second Init string to send - Start with AT : "},
    {" Please Enter Third Init string to send - Start with AT: "},
    {" Please Enter You max modem speed : "},
    {" Please Enter  \"Locked\" or \"Unlocked\" : "},
    {" Please Enter the comport that you wish the Init sting sent : ",
     " Please enter COM1 or COM2 or COM3 or COM4 "},
};
// Choice 8's question, on the screen's second row.
inline const std::string EXIT_QUESTION = " Did you remember to Save your Data ?  Y or N ";

// The setup menu's lines as written, before the screen wraps a long one.
inline std::vector<std::string> menu_lines(const Values& v) {
  return {"",
          "                      Main Menu",
          "",
          BORDER,
          "*********** Status Box **************",
          BORDER,
          "**First String  : " + v[0],
          "**Second String : " + v[1],
          "**Third String  : " + v[2],
          "**Modem Speed   : " + v[3],
          "**Port Status   : " + v[4],
          "**Com Port      : " + v[5],
          BORDER,
          "",
          "      1 - Enter First Initilazation String to send to modem.",
          "      2 - Enter Second Initilazation String to send to modem.",
          "      3 - Enter third string to send to modem.",
          "      4 - Enter Modem Speed",
          "      5 - Port Status",
          "      6 - Com Port to Use",
          "      7 - Save Data",
          "      8 - Exit to Dos",
          "",
          RESPONSE_ROW};
}

// The command summary's rows above its prompt, and the prompt.
inline const std::vector<std::string> SUMMARY_ROWS = {
    "",
    " Here is a list of commands that can be used with DialWarden",
    "",
    " dialward setup  -- Loads the setup program.",
    "",
    " dialward init   -- Sends the Init strings to the modem.",
    "                    This is the command you put in autoexec.bat",
    "",
    " dialward info   -- Read the information file.",
    "",
    " Please use the above commands.",
    "",
};
inline const std::string SUMMARY_PROMPT = " Please Press Enter to return to dos.";

// The two pages of "dialward info", each above its prompt.
inline const std::vector<std::string> PAGE_1 = {
    "",
    "    Documentation for Dial Warden 3.0.                  Page 1",
    "",
    "",
    "     This file was written mainly for the 28.8 modems.  Although it",
    "can be used with any modem.  Its main objective is to Init. the ",
    "modem, and clear the buffers in the modem to make the Init process",
    "faster, rather that having to wait 2 min for it to Initilize.",
    "",
    "     This can also be used, when you want to take the modem off the",
    "hook upon bootup, especially when there is a long bootup process.",
    "Then when you comm program, or BBS software does its initilization",
    "the phone is put back on the hook.",
    "",
    "This program can be started with the following command lines:",
    "",
    "Dialward init",
    "",
    "This causes the program to send the preset Init strings to modem",
};

inline const std::vector<std::string> PAGE_2 = {
    "    Documentation for Dial Warden 3.0.                  Page 2",
    "",
    "",
    "Dialward setup",
    "",
    "This causes the program to go to a setup menu.  From the menu, you",
    "can set up Modem speed, Locked port or Unlocked port, up to 3 init",
    "string to be sent, Com port to send Strings to, and save data.",
    "",
    " Dialward info",
    "",
    "Cause this file to be shown.",
    "",
    "",
};
