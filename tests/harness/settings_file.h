// dialward.dat as the tests and benchmarks write it: the six settings in file order, each
// line ended with CR LF as DOS programs write text; and files far larger than any user writes.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <span>
#include <stdexcept>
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

// Writes a large dialward.dat: `unit` repeated to (about) `size` bytes, then `tail`. Throws
// when the file cannot be written.
inline void write_repeated(const std::string& path, const std::string& unit, size_t size,
                           const std::string& tail) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot create " + path);
  std::string chunk;
  while (chunk.size() + unit.size() <= (1u << 20)) chunk += unit;
  size_t written = 0;
  bool ok = true;
  for (; ok && written + chunk.size() <= size; written += chunk.size()) {
    ok = std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size();
  }
  for (; ok && written + unit.size() <= size; written += unit.size()) {
    ok = std::fwrite(unit.data(), 1, unit.size(), f) == unit.size();
  }
  ok = ok && std::fwrite(tail.data(), 1, tail.size(), f) == tail.size();
  if (std::fclose(f) != 0 || !ok) throw std::runtime_error("cannot write " + path);
}
