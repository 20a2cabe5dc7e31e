// A changed scan's whole road as a pass takes it: the backup (the system's
// own copy, then the copy checked a block at a time) and the streamed upload
// of the checked copy to a local service. Reports the CPU time of a round
// (user and system) and the peak memory the rounds added.
//   bench_scan_road SITE KEY FILE [benchmark options]
// scripts/bench starts the service stand-in, makes the file and puts the
// CPU time beside that of cp and curl -T of the same file.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "base/files.h"
#include "base/paths.h"
#include "bench/upload_run.h"
#include "core/app.h"
#include "scans/backups.h"
#include "scans/scan_upload.h"

namespace fs = std::filesystem;

namespace {

UploadRun run;

double cpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void backupCheckAndUpload(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / ("vrn-bench-road-" + std::to_string(::getpid()));
  const fs::path scan = root / "game/_forever_/WTF/Account/ACCOUNT1/SavedVariables/Varnhold.lua";
  fs::create_directories(scan.parent_path());
  fs::copy_file(vrn::pathFromUtf8(run.file), scan);
  auto app = vrn::NewApp(run.site, root / "VRN/config.json");
  auto modified = std::chrono::system_clock::now() - std::chrono::hours(1);
  const auto round = [&] {
    modified += std::chrono::seconds(1);
    const vrn::KeptScan kept = vrn::backup(*app, scan, modified);
    const int status = vrn::upload(*app, kept.copy, run.key).status;
    fs::remove(kept.copy);
    return std::make_pair(kept.verdict, status);
  };
  round();  // warm the connection and the file cache
  resetPeak();
  const long before = peakResidentKiB();
  const double cpuBefore = cpuSeconds();
  std::pair<vrn::LuaVerdict, int> last{};
  for (auto _ : state) last = round();
  state.counters["cpu_ms"] = (cpuSeconds() - cpuBefore) * 1000 / static_cast<double>(state.iterations());
  state.counters["peak_growth_KiB"] = static_cast<double>(peakResidentKiB() - before);
  state.counters["damaged"] = last.first == vrn::LuaVerdict::Damaged;
  state.counters["status"] = last.second;
  fs::remove_all(root);
}

}  // namespace

int main(int argc, char** argv) {
  return runUploadBenchmark(argc, argv, "backupCheckAndUpload", run, backupCheckAndUpload, 5);
}
