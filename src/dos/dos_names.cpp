/*
 * Sorts a name into standard output, the display, a device node or an ordinary path by comparing
 * strings alone, without looking at the disk.
 */
#include "dos/dos_names.h"

namespace dos {
namespace {

struct Alias {
  const char* dos_name;
  const char* path;
};

constexpr Alias DEVICES[] = {
    {"COM1", "/dev/ttyS0"}, {"COM2", "/dev/ttyS1"}, {"COM3", "/dev/ttyS2"},
    {"COM4", "/dev/ttyS3"}, {"AUX", "/dev/ttyS0"},  {"NUL", "/dev/null"},
};

// Written out because toupper follows the locale and is undefined for negative char values.
char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

bool same_dos_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

Device resolve_device(const std::string& name) {
  if (name.empty()) return {Device::Kind::STANDARD_OUTPUT, "", false};
  std::string bare = name;
  // "com1:" is looked up as "com1", while a lone ":" keeps its colon and ends up as a path.
  if (bare.size() > 1 && bare.back() == ':') bare.pop_back();
  if (same_dos_name(bare, "CON")) return {Device::Kind::DISPLAY, "", true};
  for (const Alias& alias : DEVICES) {
    if (same_dos_name(bare, alias.dos_name)) {
      return {Device::Kind::PATH, alias.path, true};
    }
  }
  // The name goes back as it was given, colon included, since only the lookup uses the bare form.
  return {Device::Kind::PATH, name, false};
}

std::string path_on_drive_c(const std::string& dos_name) {
  // "C:dialward.dat" becomes "dialward.dat" and "c:" an empty path; a name with another drive
  // letter is returned unchanged.
  bool has_drive =
      dos_name.size() >= 2 && dos_name[1] == ':' && (dos_name[0] == 'c' || dos_name[0] == 'C');
  return has_drive ? dos_name.substr(2) : dos_name;
}

}  // namespace dos
