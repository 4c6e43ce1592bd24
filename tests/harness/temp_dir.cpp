/*
 * Creates a uniquely named directory under /tmp, resolves names inside it for reading, writing and
 * listing, and deletes the whole tree on destruction. Creation, reads and writes throw on failure,
 * while cleanup and queries discard filesystem error codes.
 */
#include "temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "bytes.h"

TempDir::TempDir() {
  // mkdtemp replaces the X characters in place, so it needs a writable buffer.
  std::string pattern = "/tmp/dialward-test-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("TempDir: mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Passing an error code keeps these calls from throwing filesystem errors out of the destructor.
  std::error_code ignored;
  // Tests may leave read-only directories behind; make them removable first.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  // A directory gets its permissions while the iterator stands on it, before increment descends
  // into it.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // is_directory follows links, so the second test keeps the permissions of a link's target
    // unchanged.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file_path(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

void TempDir::write_file(std::string_view name, std::string_view bytes) const {
  std::ofstream out(file_path(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing brings buffered write errors out here; a failed open is caught too, since the stream
  // is already in a failed state.
  if (!out.flush()) throw std::runtime_error("TempDir: cannot write " + file_path(name));
}

std::string TempDir::read_file(std::string_view name) const {
  std::optional<std::string> bytes = read_bytes(file_path(name));
  if (!bytes) throw std::runtime_error("TempDir: cannot read " + file_path(name));
  return *bytes;
}

bool TempDir::exists(std::string_view name) const {
  std::error_code ignored;
  // symlink_status looks at the link itself, so a dangling link counts as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(file_path(name), ignored));
}

std::set<std::string> TempDir::names() const {
  std::set<std::string> names;
  std::error_code ignored;
  // On an error the iterator becomes the end iterator, so an unreadable directory gives an empty
  // set.
  for (auto it = std::filesystem::directory_iterator(path_, ignored);
       it != std::filesystem::directory_iterator(); it.increment(ignored)) {
    names.insert(it->path().filename().string());
  }
  return names;
}
