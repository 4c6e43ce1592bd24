// Text dialward shows or sends that tests in more than one file look for.
#pragma once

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
