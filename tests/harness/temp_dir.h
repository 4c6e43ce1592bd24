// A scratch directory under /tmp that removes itself with everything in it.
#pragma once

#include <set>
#include <string>
#include <string_view>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file_path(std::string_view name) const;
  void write_file(std::string_view name, std::string_view bytes) const;
  std::string read_file(std::string_view name) const;  // throws when it cannot be read
  bool exists(std::string_view name) const;            // also true for a dangling link
  std::set<std::string> names() const;                 // what the directory holds, sorted

 private:
  std::string path_;
};
