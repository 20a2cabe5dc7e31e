// Removing time stamps from a 32 MiB plan before comparing it: the program's
// scanner against std::regex with the same pattern, beside its floor, memcpy
// of the same bytes; and the whole plan write (the file read, compared and
// replaced) beside the same atomic write of the same bytes alone.

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <regex>
#include <string>

#include <unistd.h>

#include "addon/addon_data.h"
#include "base/files.h"

namespace {

std::string makePlan(std::size_t size) {
  std::mt19937 random(7);
  std::string plan = "local _, broker = ...\nbroker.plan = {\n";
  while (plan.size() < size) {
    plan += "  { item = " + std::to_string(random() % 200000) +
            ", at = 5, t = " + std::to_string(1700000000 + random() % 1000000) + ", buy = \"" +
            std::to_string(random()) + "\" },\n";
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
    for (std::size_t at = copy.find("t = 17"); at != std::string::npos; at = copy.find("t = 17", at + 1))
      copy[at + 5] = '8';
    return copy;
  }();
  bool equal = false;
  for (auto _ : state) benchmark::DoNotOptimize(equal = vrn::equalWithoutTimeStamps(plan(), other));
  state.counters["equal"] = equal ? 1 : 0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(plan().size()));
}

// The floor: copying the same bytes into a buffer already there.
void memcpyFloor(benchmark::State& state) {
  std::string copy(plan().size(), '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), plan().data(), plan().size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(plan().size()));
}

// The second floor: a fresh copy, allocated as the stripped text is.
void copyFloor(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(std::string(plan()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(plan().size()));
}

// Two plans that differ only in their last item, so each write compares the
// whole file before replacing it.
const std::string& changedPlan() {
  static const std::string text = [] {
    std::string copy = plan();
    copy[copy.rfind("item = ") + 7] ^= 1;
    return copy;
  }();
  return text;
}

std::filesystem::path planFile() {
  static const std::filesystem::path folder = [] {
    auto made = std::filesystem::temp_directory_path() / ("vrn-bench-plan-" + std::to_string(::getpid()));
    std::filesystem::create_directories(made);
    return made;
  }();
  return folder / "Plan.lua";
}

void planWrite(benchmark::State& state) {
  bool wrote = true;
  std::int64_t writes = 0;
  for (auto _ : state) {
    wrote = wrote && vrn::refreshPlanFile(planFile(), writes++ % 2 == 0 ? plan() : changedPlan());
  }
  state.counters["all_written"] = wrote ? 1 : 0;
  state.SetBytesProcessed(writes * static_cast<std::int64_t>(plan().size()));
}

// The floor: the same atomic write of the same bytes, nothing read or compared.
// Both writes are timed by the clock on the wall: flushing to disk is waiting.
void plainWriteFloor(benchmark::State& state) {
  std::int64_t writes = 0;
  for (auto _ : state) (void)vrn::writeFileAtomic(planFile(), writes++ % 2 == 0 ? plan() : changedPlan());
  state.SetBytesProcessed(writes * static_cast<std::int64_t>(plan().size()));
  std::filesystem::remove_all(planFile().parent_path());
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
BENCHMARK(memcpyFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(copyFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(planWrite)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(plainWriteFloor)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(standardRegex)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_MAIN();
