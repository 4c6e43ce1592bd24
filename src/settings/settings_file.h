// The settings record and the bytes of its file: six lines of text, each ended by CR LF. Plain
// code with no screen, no file and no run-ending, so it can be used and tested on its own.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

constexpr size_t SETTING_MAX_LEN = 80;

struct Settings {
  std::string init_string_1;
  std::string init_string_2;
  std::string init_string_3;
  std::string modem_speed;
  std::string port_status;
  std::string com_port;
  bool operator==(const Settings&) const = default;
};

// The fields in file order.
using SettingField = std::string Settings::*;
constexpr SettingField SETTING_FIELDS[] = {
    &Settings::init_string_1, &Settings::init_string_2, &Settings::init_string_3,
    &Settings::modem_speed,   &Settings::port_status,   &Settings::com_port,
};

extern const Settings DEFAULT_SETTINGS;

// A byte source: fills the buffer and returns the number of bytes read, 0 at the end, or -1
// with errno set. EINTR is retried.
using ByteSource = std::function<ssize_t(char* buffer, size_t size)>;

// Reads the source into `into` in groups of six lines until the end of the text: each group
// overwrites all six fields. Returns 0, or the errno of a failed read (what was read before it
// stays in `into`).
int read_settings(const ByteSource& source, Settings& into);

// The file's bytes for a record.
std::string settings_file_bytes(const Settings& values);
