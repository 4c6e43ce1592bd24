#include "dos/dos_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/fd.h"
#include "dos/dos_error.h"
#include "dos/dos_names.h"
#include "dos/file_io.h"
#include "dos/link_protections.h"
#include "dos/path_walk.h"
#include "dos/save_temporary.h"
#include "dos/write_in_place.h"

namespace dos {
namespace {

// Refuses what could not be written in place either: not a regular file, not the user's to
// write, or closed by the kernel's sticky-directory protection. Returns 0, or the code.
int refused_as_in_place(const Resolved& r) {
  if (!r.exists) return 0;
  if (!S_ISREG(r.st.st_mode)) return ACCESS_DENIED;
  if (faccessat(r.dir.get(), r.name.c_str(), W_OK, AT_EACCESS) != 0) {
    return code_for_path(errno, r.path);
  }
  if (!may_write_in_place(r.protections, geteuid(), r.st.st_uid, r.dir_st)) return ACCESS_DENIED;
  return 0;
}

// New files cannot be renamed or removed in an append-only directory: a save there would
// leave its new file behind.
bool append_only(int dir) {
  int flags = 0;
  return ioctl(dir, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
}

// Whether the file is mounted on its name (a bind mount of a file): nothing can be renamed
// over it (EBUSY). A kernel that cannot tell says no, and the rename's EBUSY tells instead.
// (A device other than the directory's would not do: overlayfs gives files their lower
// layer's.)
bool mounted_on_its_name(const Resolved& r) {
  struct statx stx {};
  return statx(r.entry.get(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, 0, &stx) == 0 &&
         (stx.stx_attributes_mask & stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// A file with several names, in a directory the user may not write, or mounted on its name,
// is written in place: a rename would part it from its other names, or cannot be done.
bool replaceable_by_rename(const Resolved& r) {
  return r.st.st_nlink == 1 && faccessat(r.dir.get(), ".", W_OK | X_OK, AT_EACCESS) == 0 &&
         !mounted_on_its_name(r);
}

// What rename_over says when the name turned out to be a mount point after all (one made
// since the look): the new file is removed and the old one is to be written in place.
constexpr int MOUNTED_OVER = -3;

// Renames the new file over the old one and flushes both the file and `dir` (-1: a directory
// that could not be opened for reading, which goes unflushed).
int rename_over(Resolved& r, Temporary& t, int dir) {
  if (renameat(r.dir.get(), t.name.c_str(), r.dir.get(), r.name.c_str()) != 0) {
    const int err = errno;
    unlinkat(r.dir.get(), t.name.c_str(), 0);
    return err == EBUSY && r.exists ? MOUNTED_OVER : code_for_path(err, r.path);
  }
  // On FAT the renamed file's directory entry is written with the file, not with the
  // directory: the file is flushed again under its new name, then the directory, for the
  // rename on other file systems. A file system that cannot flush directories at all says
  // EINVAL; any other failure is a failed save.
  if (fsync(t.fd.get()) != 0 || t.fd.close() != 0) return code_for_io(errno);
  // The old file's last hold, let go only now that the entry naming the new file is on disk:
  // its space is freed here (on FAT in the allocation table, which a directory's flush
  // writes), not at some later writeback, after which a power loss would leave the old
  // clusters for fsck to salvage as FSCKnnnn.REC beside the file.
  r.entry.reset();
  if (dir >= 0 && fsync(dir) != 0 && errno != EINVAL) return code_for_io(errno);
  return 0;
}

}  // namespace

std::string find_file_any_case(const std::string& name) {
  struct stat st {};
  if (lstat(name.c_str(), &st) == 0) return name;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("."), closedir);
  if (!dir) return name;
  std::string found;
  while (dirent* entry = readdir(dir.get())) {
    // Of several spellings, the first in byte order, so the choice never depends on the disk.
    if (same_dos_name(entry->d_name, name) && (found.empty() || entry->d_name < found)) {
      found = entry->d_name;
    }
  }
  return found.empty() ? name : found;
}

int open_for_reading(const std::string& path, int& fd, bool& no_file) {
  no_file = false;
  // A name swapped for a link between the look and the open is looked at again.
  for (int tries = 0; tries <= MAX_LINKS; ++tries) {
    Resolved r;
    int err = resolve(path, r);
    if (!err && !r.exists) err = ENOENT;
    if (err) {
      no_file = err == ENOENT;
      return code_for_path(err, path);
    }
    if (!S_ISREG(r.st.st_mode)) {
      no_file = S_ISDIR(r.st.st_mode);
      return ACCESS_DENIED;
    }
    // Not blocking, so a FIFO swapped in after the look cannot hold the open.
    Fd opened(open_at(r.dir.get(), r.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (opened.get() < 0 && errno == ELOOP) continue;
    if (opened.get() < 0) {
      no_file = errno == ENOENT;
      return code_for_path(errno, path);
    }
    struct stat st {};
    if (fstat(opened.get(), &st) != 0) return code_for_io(errno);
    if (!S_ISREG(st.st_mode)) return ACCESS_DENIED;
    int flags = fcntl(opened.get(), F_GETFL);
    if (flags >= 0) fcntl(opened.get(), F_SETFL, flags & ~O_NONBLOCK);
    fd = opened.release();
    return 0;
  }
  return code_for_path(ELOOP, path);
}

int open_for_reading(const std::string& path, int& fd) {
  bool no_file = false;
  return open_for_reading(path, fd, no_file);
}

int replace_file(const std::string& path, std::string_view bytes) {
  // A name swapped between the look and an open in place is looked at again.
  for (int tries = 0; tries <= MAX_LINKS; ++tries) {
    Resolved r;
    if (int err = resolve(path, r)) return code_for_path(err, r.path);
    if (int code = refused_as_in_place(r)) return code;
    // Read access to the directory, for its flags, its listing and flushing it. A directory
    // that may be written but not read goes without them.
    Fd dir(open_at(r.dir.get(), ".", O_RDONLY | O_DIRECTORY));
    if (dir.get() >= 0) {
      if (append_only(dir.get())) return ACCESS_DENIED;
      remove_stale_temporaries(dir.get());
    }
    if (!r.exists || replaceable_by_rename(r)) {
      Temporary t;
      int code = write_temporary(r, bytes, t);
      if (code == 0) code = rename_over(r, t, dir.get());
      if (code != NOT_THE_SAME && code != MOUNTED_OVER) return code;
    }
    bool swapped = false;
    const int code = write_in_place(r, bytes, swapped);
    if (swapped) continue;
    return code;
  }
  return code_for_path(ELOOP, path);
}

}  // namespace dos
