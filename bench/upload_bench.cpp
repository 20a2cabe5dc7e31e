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
#include "bench/upload_run.h"
#include "core/app.h"
#include "scans/scan_upload.h"

namespace {

UploadRun run;

void streamedUpload(benchmark::State& state) {
  auto app = vrn::NewApp(run.site, "/nonexistent/VRN/config.json");
  vrn::upload(*app, vrn::pathFromUtf8(run.file), run.key);  // warm the connection and the file cache
  resetPeak();
  const long before = peakResidentKiB();
  int status = 0;
  for (auto _ : state) status = vrn::upload(*app, vrn::pathFromUtf8(run.file), run.key).status;
  state.counters["peak_growth_KiB"] = static_cast<double>(peakResidentKiB() - before);
  state.counters["status"] = status;
}

}  // namespace

int main(int argc, char** argv) { return runUploadBenchmark(argc, argv, "streamedUpload", run, streamedUpload, 3); }
