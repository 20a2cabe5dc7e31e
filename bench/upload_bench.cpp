// Uploading a large saved-variables file to a local service: the file is
// streamed, never read whole, so the process's memory barely grows.
//   bench_upload SITE KEY FILE [benchmark options]
// scripts/bench starts the service stand-in, makes the file and compares the
// wall time with curl's.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iostream>
#include <string>

#include "base/paths.h"
#include "core/app.h"
#include "scans/scan_upload.h"

namespace {

std::string site, key, file;

// Peak resident memory of this process so far, in KiB.
long peakResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Lets the peak start again from the present size.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void streamedUpload(benchmark::State& state) {
  auto app = vrn::NewApp(site, "/nonexistent/VRN/config.json");
  vrn::upload(*app, vrn::pathFromUtf8(file), key);  // warm the connection and the file cache
  resetPeak();
  const long before = peakResidentKiB();
  int status = 0;
  for (auto _ : state) status = vrn::upload(*app, vrn::pathFromUtf8(file), key).status;
  state.counters["peak_growth_KiB"] = static_cast<double>(peakResidentKiB() - before);
  state.counters["status"] = status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: bench_upload SITE KEY FILE [benchmark options]\n";
    return 2;
  }
  site = argv[1];
  key = argv[2];
  file = argv[3];
  argv[3] = argv[0];
  argc -= 3;
  argv += 3;
  benchmark::RegisterBenchmark("streamedUpload", streamedUpload)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(3);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
