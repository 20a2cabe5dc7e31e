// The check of saved-variables files beside a plain read of the same bytes:
// a 30 MB file as the game writes it, in the page cache, read a block at a
// time (the floor), read and checked a block at a time (as a backup does),
// and the same bytes checked from memory (the check's own cost).
//   bench_saved_variables [FILE] [benchmark options]
// With FILE, that file's bytes take the place of the generated ones.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/files.h"
#include "base/saved_variables_check.h"
#include "tests/support/base/saved_variables_writer.h"

namespace fs = std::filesystem;

namespace {

std::string given;  // a file named on the command line

struct Setup {
  fs::path file = fs::temp_directory_path() / ("vrn-bench-sv-" + std::to_string(::getpid()) + ".lua");
  std::string bytes;

  Setup() {
    if (!given.empty()) {
      bytes = vrn::readWholeFile(given).value();
    } else {
      vrn::testing::SavedVariablesWriter writer(1);
      while (bytes.size() < 30'000'000) bytes += writer.file(4, 6, 24);
    }
    std::ofstream(file, std::ios::binary) << bytes;
  }
  ~Setup() { fs::remove(file); }
};

Setup& setup() {
  static Setup s;
  return s;
}

void plainRead(benchmark::State& state) {
  std::uint64_t sum = 0;
  for (auto _ : state) {
    (void)vrn::readFileInPieces(setup().file, [&](std::string_view piece) {
      sum += static_cast<unsigned char>(piece.back());
      return true;
    });
  }
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * setup().bytes.size()));
}

void readAndCheck(benchmark::State& state) {
  bool damaged = false;
  for (auto _ : state) {
    vrn::SavedVariablesCheck check;
    (void)vrn::readFileInPieces(setup().file, [&](std::string_view piece) {
      check.feed(piece);
      return true;
    });
    damaged = check.finish() == vrn::LuaVerdict::Damaged;
  }
  state.counters["damaged"] = damaged;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * setup().bytes.size()));
}

void checkInMemory(benchmark::State& state) {
  const std::string_view bytes = setup().bytes;
  bool damaged = false;
  for (auto _ : state) {
    vrn::SavedVariablesCheck check;
    for (std::size_t at = 0; at < bytes.size(); at += 64 * 1024) check.feed(bytes.substr(at, 64 * 1024));
    damaged = check.finish() == vrn::LuaVerdict::Damaged;
  }
  state.counters["damaged"] = damaged;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

}  // namespace

BENCHMARK(plainRead)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(readAndCheck)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(checkInMemory)->Unit(benchmark::kMillisecond)->MinTime(2);
int main(int argc, char** argv) {
  if (argc > 1 && argv[1][0] != '-') {
    given = argv[1];
    argv[1] = argv[0];
    --argc;
    ++argv;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
