// Time stamps in a 32 MiB plan: the scanner removing them into a new text,
// against std::regex with the same pattern; two plans compared without them,
// as the plan write does, once when every stamp differs (also by the
// portable comparison, where the processor has the wider one) and once when
// only the last item does; all beside their floor, memcpy of the same bytes, and
// the first also in turn with it, round after round. And
// the whole plan write (the old file read a block at a time and compared,
// then replaced) beside the same atomic write of the same bytes alone.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

#include "addon/addon_data.h"
#include "addon/time_stamps.h"
#include "base/files.h"
#include "bench/median.h"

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

const std::string& restampedPlan() {
  static const std::string text = [] {
    std::string copy = plan();
    for (std::size_t at = copy.find("t = 17"); at != std::string::npos; at = copy.find("t = 17", at + 1))
      copy[at + 5] = '8';
    return copy;
  }();
  return text;
}

// What the plan refresh does: compare the download with the file on disk
// while stepping over the time fields (here: a copy with other t values).
void compareInPlace(benchmark::State& state) {
  (void)restampedPlan();  // made before the clock runs
  bool equal = false;
  for (auto _ : state) benchmark::DoNotOptimize(equal = vrn::equalWithoutTimeStamps(plan(), restampedPlan()));
  state.counters["equal"] = equal ? 1 : 0;
  state.counters["wide"] = vrn::wideAlikeRunsAvailable() ? 1 : 0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(plan().size()));
}

// The same with the portable comparison, which processors without 64-byte
// vector instructions take: with every field the same length in both, the
// whole comparison is this one step.
void portableInPlace(benchmark::State& state) {
  (void)restampedPlan();
  std::size_t alike = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        alike = vrn::alikeRunLengthPortable(plan().data(), restampedPlan().data(), plan().size(), false));
  }
  state.counters["equal"] = alike == plan().size() ? 1 : 0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(plan().size()));
}

// The floor: copying the same bytes into a buffer already there.
void copyPlanInto(std::string& copy) {
  std::memcpy(copy.data(), plan().data(), plan().size());
  benchmark::DoNotOptimize(copy.data());
  benchmark::ClobberMemory();
}

void memcpyFloor(benchmark::State& state) {
  std::string copy(plan().size(), '\0');
  for (auto _ : state) copyPlanInto(copy);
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

// The parts of a plan write that has to write: comparing two plans that part
// only at their last item, and reading the old file a block at a time.
void compareChanged(benchmark::State& state) {
  bool equal = true;
  for (auto _ : state) benchmark::DoNotOptimize(equal = vrn::equalWithoutTimeStamps(plan(), changedPlan()));
  state.counters["equal"] = equal ? 1 : 0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(plan().size()));
}

void readInPieces(benchmark::State& state) {
  const auto file = planFile().parent_path() / "Read.lua";
  (void)vrn::writeFileAtomic(file, plan());
  std::size_t read = 0;
  for (auto _ : state) {
    (void)vrn::readFileInPieces(file, [&](std::string_view piece) {
      read += piece.size();
      return true;
    });
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(read));
  std::filesystem::remove(file);
}

double millisecondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The comparison with every stamp differing beside memcpy of the same bytes,
// in turn, round after round, so that both meet the same moments of a busy
// machine: a single run of each moves with the machine's other work by more
// than the gap between them. Each round times five of one, then five of the
// other, so that neither pays much for the caches the other left cold.
void compareBesideMemcpy(benchmark::State& state) {
  constexpr int kRepeats = 5;
  (void)restampedPlan();
  std::string copy(plan().size(), '\0');
  std::vector<double> compares, copies;
  bool equal = true;
  for (auto _ : state) {
    compares.push_back(millisecondsOf([&] {
                         for (int i = 0; i < kRepeats; ++i)
                           equal = vrn::equalWithoutTimeStamps(plan(), restampedPlan()) && equal;
                       }) /
                       kRepeats);
    copies.push_back(millisecondsOf([&] {
                       for (int i = 0; i < kRepeats; ++i) copyPlanInto(copy);
                     }) /
                     kRepeats);
  }
  state.counters["compare_ms"] = median(compares);
  state.counters["memcpy_ms"] = median(copies);
  state.counters["equal"] = equal ? 1 : 0;
}

// The plan write (the old file read and compared, then replaced) beside its
// floor, the same atomic write of the same bytes with nothing read or
// compared, in turn, round after round, so that both meet the same moments of
// a busy machine. Each write replaces a plan that differs from it only in its
// last item, so the whole file is compared first. Timed by the clock on the
// wall: flushing to disk is waiting.
void planWriteBesideFloor(benchmark::State& state) {
  (void)changedPlan();  // made before the clock runs: it is not part of any write
  const auto floorFile = planFile().parent_path() / "Floor.lua";
  std::vector<double> writes, floors;
  bool allWritten = true;
  for (auto _ : state) {
    const std::string& next = writes.size() % 2 == 0 ? plan() : changedPlan();
    writes.push_back(millisecondsOf([&] { allWritten = vrn::refreshPlanFile(planFile(), next) && allWritten; }));
    floors.push_back(millisecondsOf([&] { (void)vrn::writeFileAtomic(floorFile, next); }));
  }
  state.counters["write_ms"] = median(writes);
  state.counters["floor_ms"] = median(floors);
  state.counters["all_written"] = allWritten ? 1 : 0;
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
BENCHMARK(portableInPlace)->Unit(benchmark::kMillisecond);
BENCHMARK(memcpyFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(copyFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(compareChanged)->Unit(benchmark::kMillisecond);
BENCHMARK(readInPieces)->Unit(benchmark::kMillisecond);
BENCHMARK(compareBesideMemcpy)->Unit(benchmark::kMillisecond)->Iterations(41);
BENCHMARK(planWriteBesideFloor)->Unit(benchmark::kMillisecond)->Iterations(21)->UseRealTime();
BENCHMARK(standardRegex)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_MAIN();
