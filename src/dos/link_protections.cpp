/*
 * Turns two sysctls into a Protections value and judges from it, by owner ids and a directory's
 * mode bits, whether a link may be followed or a file written; the two judgements open nothing
 * themselves.
 */
#include "dos/link_protections.h"

#include <cstdio>

namespace dos {
namespace {

int read_sysctl(const char* path, int fallback) {
  FILE* f = std::fopen(path, "re");
  if (!f) return fallback;
  int value = fallback;
  if (std::fscanf(f, "%d", &value) != 1) value = fallback;
  std::fclose(f);
  return value;
}

}  // namespace

Protections kernel_protections() {
  // Where they cannot be read, the protective settings most systems run with.
  return {read_sysctl("/proc/sys/fs/protected_symlinks", 1),
          read_sysctl("/proc/sys/fs/protected_regular", 1)};
}

bool may_follow_link(const Protections& protections, uid_t follower, uid_t link_owner,
                     const struct stat& dir) {
  // Comes before the sysctl is looked at, so a third user's link is refused even with the
  // protection off.
  if (link_owner != follower && link_owner != 0) return false;
  if (!protections.symlinks || link_owner == follower) return true;
  const bool sticky_world_writable = (dir.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
  return !sticky_world_writable || dir.st_uid == link_owner;
}

bool may_write_in_place(const Protections& protections, uid_t writer, uid_t file_owner,
                        const struct stat& dir) {
  if (!(dir.st_mode & S_ISVTX) || !protections.regular) return true;
  if (file_owner == dir.st_uid || file_owner == writer) return true;
  if (dir.st_mode & S_IWOTH) return false;
  // With mode 01770 and a third user's file, level 1 allows the write and level 2 refuses it.
  return !((dir.st_mode & S_IWGRP) && protections.regular >= 2);
}

}  // namespace dos
