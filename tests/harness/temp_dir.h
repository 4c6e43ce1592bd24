// A scratch directory under /tmp that removes itself with everything in it, and may be the
// current directory (drive C:) while it lives. Header-only: the unit tests use it without the
// end-to-end harness.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "files.h"

class TempDir {
 public:
  enum class Cwd { Keep, Enter };

  // Enter: the directory is the current one until the object goes, then the old one is again.
  explicit TempDir(Cwd cwd = Cwd::Keep) {
    std::string pattern = "/tmp/dialward-test-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("TempDir: mkdtemp failed");
    path_ = pattern;
    if (cwd == Cwd::Enter) {
      old_cwd_ = std::filesystem::current_path();
      std::filesystem::current_path(path_);
    }
  }
  ~TempDir() {
    std::error_code ignored;
    if (!old_cwd_.empty()) std::filesystem::current_path(old_cwd_, ignored);
    // Tests may leave read-only directories behind; make them removable first.
    const auto owner_all = std::filesystem::perms::owner_all;
    const auto add = std::filesystem::perm_options::add;
    std::filesystem::permissions(path_, owner_all, add, ignored);
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
        std::filesystem::permissions(it->path(), owner_all, add, ignored);
      }
    }
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file_path(std::string_view name) const { return path_ + "/" + std::string(name); }
  void write_file(std::string_view name, std::string_view bytes) const {
    ::write_file(file_path(name), bytes);
  }
  std::string read_file(std::string_view name) const {  // throws when it cannot be read
    return ::read_file(file_path(name));
  }
  bool exists(std::string_view name) const {  // also true for a dangling link
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(file_path(name), ignored));
  }
  std::set<std::string> names() const {  // what the directory holds, sorted
    std::set<std::string> names;
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator(path_, ignored);
         it != std::filesystem::directory_iterator(); it.increment(ignored)) {
      names.insert(it->path().filename().string());
    }
    return names;
  }

 private:
  std::string path_;
  std::filesystem::path old_cwd_;  // empty: the current directory was left alone
};

// A new empty directory as the current directory (drive C:) for the life of the object.
class ScopedTempCwd : public TempDir {
 public:
  ScopedTempCwd() : TempDir(Cwd::Enter) {}
};
