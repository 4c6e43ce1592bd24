// The settings record and its configuration file: six lines of text, each ended by CR LF.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

constexpr size_t SETTING_MAX_LEN = 80;
constexpr const char* SETTINGS_PATH = "c:dialward.dat";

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

// The one record of the run.
extern Settings settings;

// The configuration file as a channel: open between an open and the load that closes it.
struct ConfigFile {
  int fd = -1;
};
extern ConfigFile config_file;

// Opens the configuration file for reading. Returns 0, or the failure code; callers decide
// what a failed open means.
int open_config_file();

// Reads the open configuration file into settings, in groups of six lines until the end of
// the file, and closes it.
void load_settings();
// Writes the six values to the configuration file (atomically) and closes it.
void save_settings();
// fresh_screen, then writes the default values to the configuration file.
void write_default_settings();

// The reader beneath load_settings, on any byte source. The source returns the number of
// bytes read, 0 at the end, or -1 with errno set. Returns 0, or the failure code.
using ByteSource = std::function<ssize_t(char* buffer, size_t size)>;
int read_settings(const ByteSource& source, Settings& into);

// The file's bytes for a record.
std::string settings_file_bytes(const Settings& values);
