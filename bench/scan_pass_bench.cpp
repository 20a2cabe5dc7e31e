// The 5-second scan watch with nothing changed: 10 game accounts, both scan
// files present and already delivered. Reports the CPU time of one pass and
// how many files the passes opened (watched with inotify; it must be 0),
// beside the floor: the bare system calls a pass cannot do without (one
// listing of the accounts folder and one stat() per scan file), made by a
// plain loop in the same run. The ratio of the two CPU times is printed last.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "base/files.h"
#include "base/paths.h"
#include "bench/kept_times.h"
#include "core/app.h"
#include "scans/scan_upload.h"

namespace fs = std::filesystem;

namespace {

struct Setup {
  fs::path root = fs::temp_directory_path() / ("vrn-bench-" + std::to_string(::getpid()));
  std::unique_ptr<vrn::App> app;
  int watch = -1;

  Setup() {
    app = vrn::NewApp("http://127.0.0.1:9", root / "VRN/config.json");
    vrn::MutexLock lock(app->mu);
    app->cfg.Key = "k";
    app->cfg.WoW = vrn::pathToUtf8(root / "game");
    watch = ::inotify_init1(IN_NONBLOCK);
    for (int a = 0; a < 10; ++a) {
      const fs::path saved = root / "game/_forever_/WTF/Account" / ("ACCOUNT" + std::to_string(a)) / "SavedVariables";
      fs::create_directories(saved);
      for (const char* name : vrn::kScanFileNames) {
        std::ofstream(saved / name) << std::string(1 << 20, 'x');
        app->cfg.Sent[vrn::pathToUtf8(saved / name)] = vrn::fileInfo(saved / name).value().modifiedNs;
      }
      ::inotify_add_watch(watch, saved.c_str(), IN_OPEN);
    }
    app->Now = [] { return vrn::App::Clock::now() + std::chrono::hours(1); };
  }
  ~Setup() {
    ::close(watch);
    fs::remove_all(root);
  }
  int opened() const {
    alignas(inotify_event) char buffer[64 * 1024];
    int events = 0;
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
      for (char* p = buffer; p < buffer + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len) {
        ++events;
      }
    }
    return events;
  }
};

void unchangedPass(benchmark::State& state) {
  Setup setup;
  setup.opened();
  int sent = 0;
  for (auto _ : state) sent += vrn::SendChanged(*setup.app, false);
  state.counters["files_opened"] = setup.opened();
  state.counters["files_sent"] = sent;
}

// The floor: the accounts folder listed once, and every account's two scan
// files looked up once, with no allocation and no bookkeeping.
void bareCalls(benchmark::State& state) {
  Setup setup;
  const std::string accounts = (setup.root / "game/_forever_/WTF/Account").string();
  int found = 0;
  for (auto _ : state) {
    char names[16][256];
    int count = 0;
    if (DIR* dir = ::opendir(accounts.c_str())) {
      while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_type == DT_DIR && entry->d_name[0] != '.' && count < 16)
          std::strcpy(names[count++], entry->d_name);
      }
      ::closedir(dir);
    }
    char path[4096];
    struct stat info;
    for (const char* file : vrn::kScanFileNames) {
      for (int a = 0; a < count; ++a) {
        const int length =
            std::snprintf(path, sizeof path, "%s/%s/SavedVariables/%s", accounts.c_str(), names[a], file);
        if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) continue;  // too long for a path
        found += ::stat(path, &info) == 0;
      }
    }
  }
  benchmark::DoNotOptimize(found);
}

}  // namespace

BENCHMARK(unchangedPass)->Unit(benchmark::kMicrosecond);
BENCHMARK(bareCalls)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  KeptTimes kept;
  benchmark::RunSpecifiedBenchmarks(&kept);
  const double ours = kept.of("unchangedPass").cpu, floor = kept.of("bareCalls").cpu;
  if (ours > 0 && floor > 0) {
    std::printf("unchanged pass %.1f us CPU, the bare calls %.1f us CPU: %.2fx\n", ours, floor, ours / floor);
  }
  return 0;
}
