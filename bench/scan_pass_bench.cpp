// The 5-second scan watch with nothing changed: 10 game accounts, both scan
// files present and already delivered. Reports the CPU time of one pass and
// how many files the passes opened (watched with inotify; it must be 0).

#include <benchmark/benchmark.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/files.h"
#include "base/paths.h"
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

}  // namespace

BENCHMARK(unchangedPass)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
