/*
 * Follows a path from one open directory to the next, keeping the text still to walk in rest and
 * the directory reached in dir. A link's target is put in front of rest and the loop goes on; a
 * last name that is missing or is not a link ends it and fills r.
 */
#include "dos/path_walk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "dos/file_io.h"

namespace dos {
namespace {

std::string joined(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

int resolve(const std::string& path, Resolved& r) {
  r.protections = kernel_protections();
  const uid_t self = geteuid();
  r.path = path;
  if (path.empty()) return ENOENT;
  std::string walked = path.front() == '/' ? "/" : "";  // dir, as a path
  Fd dir(open_at(AT_FDCWD, walked.empty() ? "." : "/", O_PATH | O_DIRECTORY));
  if (!dir.is_open()) return errno;
  std::string rest = path;
  for (int hops = 0;;) {
    std::string name;
    const size_t begin = rest.find_first_not_of('/');
    if (begin == std::string::npos) {
      name = ".";  // the path ends in the directory itself
      rest.clear();
    } else {
      const size_t end = rest.find('/', begin);
      name = rest.substr(begin, end == std::string::npos ? end : end - begin);
      rest.erase(0, end == std::string::npos ? rest.size() : end);
    }
    // Trailing slashes are not another step: for "a/" the name is "a" and only "/" is left, so
    // this is the last.
    const bool last = rest.find_first_not_of('/') == std::string::npos;

    struct stat dir_st {};
    if (fstat(dir.get(), &dir_st) != 0) return errno;
    Fd entry(open_at(dir.get(), name.c_str(), O_PATH | O_NOFOLLOW));
    if (!entry.is_open()) {
      // A missing last name is a success with exists false; a missing directory before it is
      // ENOENT.
      if (errno != ENOENT || !last) return errno;
      r.dir = std::move(dir);
      r.dir_st = dir_st;
      r.name = name;
      r.exists = false;
      return 0;
    }
    struct stat st {};
    if (fstat(entry.get(), &st) != 0) return errno;
    if (S_ISLNK(st.st_mode)) {
      // Counted over the whole walk, so the 41st link fails.
      if (++hops > MAX_LINKS) return ELOOP;
      if (!may_follow_link(r.protections, self, st.st_uid, dir_st)) return EACCES;
      char buffer[PATH_MAX];
      ssize_t n = readlinkat(entry.get(), "", buffer, sizeof buffer);
      if (n < 0) return errno;
      // A full buffer may hold a target cut short, which would lead elsewhere.
      if (static_cast<size_t>(n) >= sizeof buffer) return ENAMETOOLONG;
      if (n == 0) return ENOENT;
      const std::string target(buffer, static_cast<size_t>(n));
      if (target.front() == '/') {
        dir.reset(open_at(AT_FDCWD, "/", O_PATH | O_DIRECTORY));
        if (!dir.is_open()) return errno;
        walked = "/";
      }
      // Set before rest changes: in sub, a link cfg to real with /a.dat left gives r.path
      // sub/real/a.dat and rest real/a.dat, walked on from the directory that holds the link.
      r.path = (target.front() == '/' ? target : joined(walked, target)) + rest;
      rest = target + rest;
      continue;
    }
    if (last) {
      r.dir = std::move(dir);
      r.dir_st = dir_st;
      r.name = name;
      r.exists = true;
      r.entry = std::move(entry);
      r.st = st;
      return 0;
    }
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    dir = std::move(entry);
    walked = joined(walked, name);
  }
}

}  // namespace dos
