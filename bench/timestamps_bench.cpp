// Removing time stamps from a 32 MiB plan before comparing it: the program's
// scanner against std::regex with the same pattern.

#include <benchmark/benchmark.h>

#include <random>
#include <regex>
#include <string>

#include "addon/addon_data.h"

namespace {

std::string makePlan(std::size_t size) {
  std::mt19937 random(7);
  std::string plan = "local _, broker = ...\nbroker.plan = {\n";
  while (plan.size() < size) {
    plan += "  { item = " + std::to_string(random() % 200000) + ", at = 5, t = " +
            std::to_string(1700000000 + random() % 1000000) + ", buy = \"" + std::to_string(random()) + "\" },\n";
  }
  plan.resize(size);
  return plan;
}

const std::string& plan() {
  static const std::string text = makePlan(32u << 20);
  return text;
}

void scanner(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(vrn::withoutTimeStamps(plan()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(plan().size()));
}

// What the plan refresh does: compare the download with the file on disk
// while stepping over the time fields (here: a copy with other t values).
void compareInPlace(benchmark::State& state) {
  static const std::string other = [] {
    std::string copy = plan();
    for (std::size_t at = copy.find("t = 17"); at != std::string::npos; at = copy.find("t = 17", at + 1)) copy[at + 5] = '8';
    return copy;
  }();
  bool equal = false;
  for (auto _ : state) benchmark::DoNotOptimize(equal = vrn::equalWithoutTimeStamps(plan(), other));
  state.counters["equal"] = equal ? 1 : 0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(plan().size()));
}

void standardRegex(benchmark::State& state) {
  const std::regex pattern(R"(\bt = \d+)");
  for (auto _ : state) benchmark::DoNotOptimize(std::regex_replace(plan(), pattern, ""));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(plan().size()));
}

// Both must agree before their speeds mean anything.
void sameResult(benchmark::State& state) {
  const bool same = vrn::withoutTimeStamps(plan()) == std::regex_replace(plan(), std::regex(R"(\bt = \d+)"), "");
  for (auto _ : state) benchmark::DoNotOptimize(same);
  state.counters["same_result"] = same ? 1 : 0;
}

}  // namespace

BENCHMARK(sameResult)->Iterations(1);
BENCHMARK(scanner)->Unit(benchmark::kMillisecond);
BENCHMARK(compareInPlace)->Unit(benchmark::kMillisecond);
BENCHMARK(standardRegex)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_MAIN();
