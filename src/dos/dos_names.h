// Drive C: and the DOS device names, as Linux paths.
#pragma once

#include <string>
#include <string_view>

namespace dos {

struct Device {
  enum class Kind { PATH, STANDARD_OUTPUT, DISPLAY };
  Kind kind = Kind::PATH;
  std::string path;    // for PATH
  bool named = false;  // a DOS device name: a missing node means no hardware
};

// COM1-COM4 and AUX are the serial ports, NUL is /dev/null and CON the display, in any case
// and with an optional colon; an empty name is standard output; anything else is a path.
Device resolve_device(const std::string& name);

// Whether two names are the same to DOS: letters compared without regard to case in ASCII
// alone, whatever the locale (under a Turkish one, I and i are not each other's case).
bool same_dos_name(std::string_view a, std::string_view b);

// A file name on drive C: ("c:dialward.dat") as a path in the current directory.
std::string path_on_drive_c(const std::string& dos_name);

}  // namespace dos
