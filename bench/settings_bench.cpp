// Settings load throughput: read_settings over a large configuration file, against a plain
// read() loop over the same file with the loader's buffer size (just getting the bytes from
// the page cache, the most any loader could keep up with), so the table shows what parsing
// costs on top of reading. The target is a rate: at least what a SATA disk delivers.
//
// usage: settings_bench [--size-mb N] [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "settings/settings_file.h"
#include "settings_file.h"
#include "table.h"

namespace {

// Loading must keep up with a SATA disk, so that a file the page cache does not hold loads as
// fast as the disk delivers it. The reader parses every line in one pass (the real file is 32
// bytes); skipping the groups a later one replaces was 3.7 times faster on short lines, and was
// given up as not worth its code.
constexpr double LOAD_FLOOR_MB_S = 250;

size_t file_size_mb = 200;
std::string data_dir;
std::map<std::string, double> rates;  // benchmark name -> bytes per second

struct DataFile {
  const char* name;
  bool long_line;
  std::string path;
};
DataFile files[] = {{"short_lines", false, ""}, {"long_line", true, ""}};

// Records naming Com2 throughout; the long line is the first value of the one record there is.
void write_file(DataFile& file) {
  file.path = data_dir + "/" + file.name + ".dat";
  const std::string record = default_settings_for("Com2");
  if (file.long_line) {
    write_repeated(file.path, "A", file_size_mb << 20, "\r\n" + record.substr(5));
  } else {
    write_repeated(file.path, record, file_size_mb << 20, record);
  }
}

off_t size_of(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  off_t size = lseek(fd, 0, SEEK_END);
  close(fd);
  return size;
}

void read_loop(benchmark::State& state, const DataFile* file) {
  constexpr size_t BUFFER = 65536;  // the loader's own buffer size
  std::vector<char> buffer(BUFFER);
  for (auto _ : state) {
    int fd = open(file->path.c_str(), O_RDONLY | O_CLOEXEC);
    size_t total = 0;
    for (ssize_t n; (n = read(fd, buffer.data(), BUFFER)) > 0;) total += static_cast<size_t>(n);
    benchmark::DoNotOptimize(total);
    close(fd);
  }
  state.SetBytesProcessed(state.iterations() * size_of(file->path));
}

void load_settings_from(benchmark::State& state, const DataFile* file) {
  for (auto _ : state) {
    int fd = open(file->path.c_str(), O_RDONLY | O_CLOEXEC);
    Settings into;
    int code = read_settings([fd](char* b, size_t n) { return read(fd, b, n); }, into);
    close(fd);
    if (code != 0 || into.com_port != "Com2") {
      state.SkipWithError("read_settings did not load the last record");
      break;
    }
    benchmark::DoNotOptimize(into);
  }
  state.SetBytesProcessed(state.iterations() * size_of(file->path));
}

class Recorder : public benchmark::ConsoleReporter {
 public:
  Recorder() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (!run.error_occurred && it != run.counters.end()) {
        rates[run.benchmark_name()] = it->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--size-mb") == 0 && i + 1 < argc) {
      file_size_mb = std::strtoul(argv[++i], nullptr, 10);
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());

  char dir_template[] = "/tmp/dialward-settings-bench-XXXXXX";
  if (!mkdtemp(dir_template)) return 1;
  data_dir = dir_template;
  for (DataFile& file : files) {
    write_file(file);
    std::string n = file.name;
    benchmark::RegisterBenchmark(("read_loop/" + n).c_str(), read_loop, &file)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("read_settings/" + n).c_str(), load_settings_from, &file)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  std::printf(
      "files: %zu MB each (short_lines: 6-line records of 32 bytes; long_line: one "
      "line of the whole file)\n",
      file_size_mb);
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  for (DataFile& file : files) unlink(file.path.c_str());
  rmdir(data_dir.c_str());

  section("4a. Settings load throughput (in-process read_settings, page cache warm)");
  for (const DataFile& file : files) {
    std::string n = file.name;
    const double parse = rates["read_settings/" + n + "/real_time"];
    const double plain = rates["read_loop/" + n + "/real_time"];
    const double share = plain > 0 ? parse / plain : 0;
    row("read_settings vs read() loop, " + n,
        fmt("%.0f vs %.0f MB/s (%.2fx)", parse / 1e6, plain / 1e6, share));
    target(fmt("load at >= %.0f MB/s, ", LOAD_FLOOR_MB_S) + n, fmt("%.0f MB/s", parse / 1e6),
           parse / 1e6 >= LOAD_FLOOR_MB_S);
  }
  std::printf("\nsettings targets failed: %d\n", failed_targets);
  return failed_targets ? 1 : 0;
}
