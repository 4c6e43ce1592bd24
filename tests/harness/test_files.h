// For the unit tests that work with real files: a scratch directory as the current directory
// (drive C:), and whole files read and written.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// A new empty directory as the current directory (drive C:) for the life of the object.
class ScopedTempCwd {
 public:
  ScopedTempCwd() : old_(std::filesystem::current_path()) {
    char dir_template[] = "/tmp/dialward-unit-XXXXXX";
    dir_ = mkdtemp(dir_template);
    std::filesystem::current_path(dir_);
  }
  ~ScopedTempCwd() {
    std::filesystem::current_path(old_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  ScopedTempCwd(const ScopedTempCwd&) = delete;
  ScopedTempCwd& operator=(const ScopedTempCwd&) = delete;

 private:
  std::filesystem::path old_;
  std::string dir_;
};

// The file's bytes; empty when it cannot be read.
inline std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary) << bytes;
}
