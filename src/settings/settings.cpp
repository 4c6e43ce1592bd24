#include "settings/settings.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/signals.h"
#include "dos/dos_error.h"
#include "dos/dos_file.h"
#include "dos/dos_names.h"
#include "dos/file_lock.h"
#include "shell/console.h"
#include "shell/failure.h"

Settings settings;
ConfigFile config_file;

namespace {

std::string config_path() {
  return dos::find_file_any_case(dos::path_on_drive_c(SETTINGS_PATH));
}

void save_record(const Settings& values, const char* place) {
  if (int code = dos::replace_file(config_path(), settings_file_bytes(values))) {
    runtime_error(code, place);
  }
}

}  // namespace

int open_config_file(bool& no_file) {
  int fd = -1;
  const int code = dos::open_for_reading(config_path(), fd, no_file);
  if (code == 0) config_file.fd.reset(fd);
  return code;
}

int open_config_file() {
  bool no_file = false;
  return open_config_file(no_file);
}

void close_config_file() {
  config_file.fd.reset();
}

void load_settings() {
  // Closed here on every way out, and its close's failure is the load's.
  Fd file = std::move(config_file.fd);
  const int fd = file.get();
  // Shared with other loads; a save in place waits for it, and it for the save, so the file
  // is read as the old one or the new one, never between two of the save's writes.
  if (int code = dos::lock_file(fd, dos::FileLock::SHARED)) {
    runtime_error(code, "load_settings");
  }
  bool terminated = false;
  const auto next_bytes = [fd, &terminated](char* buffer, size_t size) -> ssize_t {
    // Reading a file never waits, so the caught signals are let in between the reads: a
    // termination ends even a file that never ends.
    static constexpr timespec NOW{0, 0};
    signals::wait(nullptr, 0, &NOW);
    if (signals::termination()) {
      terminated = true;
      return 0;
    }
    return read(fd, buffer, size);
  };
  int err = read_settings(next_bytes, settings);
  if (file.close() != 0 && !err) err = errno;
  if (terminated) signals::end_run_if_terminated();
  if (err) runtime_error(dos::code_for_io(err), "load_settings");
}

void save_settings() {
  save_record(settings, "save_settings");
}

void write_default_settings() {
  fresh_screen();
  save_record(DEFAULT_SETTINGS, "write_default_settings");
}
