// Whole files read and written, and the temporaries saves leave, for the unit tests and the
// end-to-end tests alike: header-only, so the unit tests have them without the end-to-end
// harness.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A file's bytes, or nothing when it cannot be opened.
inline std::optional<std::string> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A file that must be there: its bytes, or an exception naming it.
inline std::string read_file(const std::string& path) {
  std::optional<std::string> bytes = read_bytes(path);
  if (!bytes) throw std::runtime_error("cannot read " + path);
  return *bytes;
}

// Replaces the file's bytes; throws when it cannot be written.
inline void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

// What saves left in a directory and did not rename into place: every name starting
// ".dialward.", whoever wrote it, sorted.
inline std::vector<std::string> save_temporaries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (auto it = std::filesystem::directory_iterator(dir, ignored);
       it != std::filesystem::directory_iterator(); it.increment(ignored)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(".dialward.", 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}
