// dialward.dat as the tests and benchmarks write it: the six settings in file order, each
// line ended with CR LF as DOS programs write text.
#pragma once

#include <initializer_list>
#include <span>
#include <string>

inline std::string settings_file(std::span<const std::string> lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

inline std::string settings_file(std::initializer_list<std::string> lines) {
  return settings_file(std::span<const std::string>(lines.begin(), lines.size()));
}

// The default settings, sending to `port`.
inline std::string default_settings_for(const std::string& port) {
  return settings_file({"ATZ", "", "", "14400", "Unlocked", port});
}
