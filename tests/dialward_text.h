// Text dialward shows or sends that tests in more than one file look for.
#pragma once

#include <array>
#include <string>
#include <vector>

// The setup menu's last row, where the choice is typed.
inline const std::string RESPONSE_ROW = " Your response : ";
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
