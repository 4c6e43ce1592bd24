// Settings load throughput: read_settings over a large configuration file, against a plain
// read() loop over the same file (the page cache's speed, what the loader could at best keep
// up with) and an O_DIRECT read loop (the device's own speed, for context).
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

namespace {

size_t file_size_mb = 200;
std::string data_dir;
std::map<std::string, double> rates;  // benchmark name -> bytes per second

struct DataFile {
  const char* name;
  bool long_line;
  std::string path;
};
DataFile files[] = {{"short_lines", false, ""}, {"long_line", true, ""}};

std::string record() {
  return "ATZ\r\n\r\n\r\n14400\r\nUnlocked\r\nCom2\r\n";
}

void write_file(DataFile& file) {
  file.path = data_dir + "/" + file.name + ".dat";
  int fd = open(file.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::string chunk;
  if (file.long_line) {
    chunk.assign(1 << 20, 'A');
  } else {
    while (chunk.size() + record().size() <= (1 << 20)) chunk += record();
  }
  for (size_t i = 0; i < file_size_mb; ++i) {
    if (write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) std::abort();
  }
  const std::string tail = file.long_line ? "\r\n" + record().substr(5) : record();
  if (write(fd, tail.data(), tail.size()) != static_cast<ssize_t>(tail.size())) std::abort();
  fsync(fd);  // so the O_DIRECT reads find it on the device
  close(fd);
}

off_t size_of(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  off_t size = lseek(fd, 0, SEEK_END);
  close(fd);
  return size;
}

void read_loop(benchmark::State& state, const DataFile* file, bool direct) {
  const int flags = O_RDONLY | O_CLOEXEC | (direct ? O_DIRECT : 0);
  constexpr size_t BUFFER = 65536;  // the loader's own buffer size
  void* buffer = nullptr;
  if (posix_memalign(&buffer, 4096, BUFFER) != 0) std::abort();
  for (auto _ : state) {
    int fd = open(file->path.c_str(), flags);
    if (fd < 0) {
      state.SkipWithError("open failed (O_DIRECT unsupported here?)");
      break;
    }
    size_t total = 0;
    for (ssize_t n; (n = read(fd, buffer, BUFFER)) > 0;) total += static_cast<size_t>(n);
    benchmark::DoNotOptimize(total);
    close(fd);
  }
  free(buffer);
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
    benchmark::RegisterBenchmark(("read_loop/" + n).c_str(), read_loop, &file, false)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("read_settings/" + n).c_str(), load_settings_from, &file)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("read_loop_o_direct/" + n).c_str(), read_loop, &file, true)
        ->UseRealTime()
        ->Iterations(3)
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

  // At disk speed: the loader, with the file in the page cache, keeps at least the pace at
  // which the device itself delivers the file (O_DIRECT reads, no cache).
  std::printf("\n4a. Settings load throughput (in-process read_settings, page cache warm)\n");
  int failures = 0;
  for (const DataFile& file : files) {
    std::string n = file.name;
    double parse = rates["read_settings/" + n + "/real_time"];
    double plain = rates["read_loop/" + n + "/real_time"];
    double direct = rates["read_loop_o_direct/" + n + "/iterations:3/real_time"];
    char value[160];
    std::snprintf(value, sizeof value, "%.0f vs %.0f MB/s (device %.0f MB/s)", parse / 1e6,
                  plain / 1e6, direct / 1e6);
    std::printf("  %-64s %s\n", ("read_settings vs read() loop, " + n).c_str(), value);
    std::snprintf(value, sizeof value, "%.2fx the device", direct > 0 ? parse / direct : 0);
    bool pass = direct > 0 && parse >= direct;
    if (!pass) ++failures;
    std::printf("  %-64s %-28s %s\n", ("load at disk speed (>= the device's), " + n).c_str(), value,
                pass ? "PASS" : "FAIL");
  }
  std::printf("\nsettings targets failed: %d\n", failures);
  return failures ? 1 : 0;
}
