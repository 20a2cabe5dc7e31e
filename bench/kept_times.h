#pragma once
// The console's table, keeping each benchmark's mean time per iteration (by
// the benchmark's name) so the program can print its figures beside their
// floors from the same run once all have run.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class KeptTimes : public benchmark::ConsoleReporter {
 public:
  KeptTimes() : ConsoleReporter(OO_Tabular) {}  // plain text, for logs

  struct Times {
    double real = 0;  // in the benchmark's unit
    double cpu = 0;
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      times_[run.run_name.function_name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
  }
  // Zero for a benchmark that did not run.
  Times of(const std::string& name) const {
    const auto it = times_.find(name);
    return it == times_.end() ? Times{} : it->second;
  }

 private:
  std::map<std::string, Times> times_;
};
