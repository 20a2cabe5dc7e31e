#pragma once
// What the benchmarks of uploads to a local service share: the peak memory
// of the process, and the arguments SITE KEY FILE before the benchmark's own.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iostream>
#include <string>

struct UploadRun {
  std::string site, key, file;
};

// Peak resident memory of this process so far, in KiB.
inline long peakResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Lets the peak start again from the present size.
inline void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Takes SITE KEY FILE from the command line, registers the benchmark to run
// `iterations` times and runs it with the options that follow.
inline int runUploadBenchmark(int argc, char** argv, const char* name, UploadRun& run,
                              void (*benchmark)(benchmark::State&), int iterations) {
  if (argc < 4) {
    std::cerr << "usage: " << argv[0] << " SITE KEY FILE [benchmark options]\n";
    return 2;
  }
  run = {argv[1], argv[2], argv[3]};
  argv[3] = argv[0];
  argc -= 3;
  argv += 3;
  benchmark::RegisterBenchmark(name, benchmark)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
