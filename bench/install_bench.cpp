// Installing the addon from a 20 MiB archive of 200 deflated files into an
// empty folder, beside `unzip -o -q` of the same archive in the same run, and
// beside unzip followed by `sync -f` on the folder, which flushes what unzip
// wrote as the installation flushes its files before they take their names.
// All run as child processes, so their wall times and peak resident memory
// are measured the same way; the installation downloads the
// archive from a loopback server in this process, as it would from the
// service, while unzip reads it from the file cache.
//   bench_install [benchmark options]
// Goals: at most 1.0 times unzip's wall time and at most 0.8 times unzip's
// with sync -f; peak memory under 3 times the archive.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "addon/addon_install.h"
#include "base/files.h"
#include "base/paths.h"
#include "core/app.h"
#include "net/http_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 200;
constexpr std::size_t kFileSize = 130'000;  // base64 text deflates to about 3/4

fs::path work;
fs::path archivePath;
std::string archive;
std::unique_ptr<vrn::HttpServer> server;

// Text that deflates about as well as a busy addon's data: base64 of random
// bytes, in lines.
std::string randomText(std::mt19937_64& random, std::size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(size);
  while (out.size() < size) {
    out += out.size() % 77 == 76 ? '\n' : kAlphabet[random() % 64];
  }
  return out;
}

// Runs the program and waits; the wall time in seconds and the child's peak
// resident memory in KiB. The peak comes from /usr/bin/time, a small process
// of its own: a child spawned from this one would count this process's
// memory, which it shares until it starts the program, in its own peak.
std::pair<double, long> run(const std::vector<std::string>& program) {
  const std::string peakFile = (work / "peak").string();
  std::vector<std::string> args{"/usr/bin/time", "-f", "%M", "-o", peakFile};
  args.insert(args.end(), program.begin(), program.end());
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    std::cerr << "cannot start " << args[0] << "\n";
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << program[0] << " failed\n";
    std::exit(1);
  }
  long peakKiB = 0;
  std::ifstream(peakFile) >> peakKiB;
  return {seconds, peakKiB};
}

void makeArchive() {
  work = fs::temp_directory_path() / ("vrn-install-bench-" + std::to_string(::getpid()));
  fs::create_directories(work / "source/Varnhold");
  std::mt19937_64 random(7);
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Module%03d.lua", i);
    std::ofstream(work / "source/Varnhold" / name, std::ios::binary) << randomText(random, kFileSize);
  }
  std::ofstream(work / "source/Varnhold/Varnhold.toc") << "## Interface: 11500\n## Version: 9.9.9\n";
  archivePath = work / "Varnhold.zip";
  run({"sh", "-c", "cd \"$1\" && zip -q -r \"$2\" Varnhold", "sh", (work / "source").string(), archivePath.string()});
  archive = vrn::readWholeFile(archivePath).value();
  auto started = vrn::HttpServer::start([](const vrn::HttpRequest&) {
    vrn::HttpResponse response;
    response.body = archive;
    return response;
  });
  if (!started.ok()) {
    std::cerr << "cannot start the loopback server\n";
    std::exit(1);
  }
  server = std::move(started).value();
}

// Removes what the last run left, so each starts from an empty folder.
fs::path emptyGame() {
  const fs::path game = work / "game";
  fs::remove_all(game);
  fs::create_directories(game / "_forever_");
  return game;
}

void report(benchmark::State& state, long peakKiB) {
  state.counters["peak_MiB"] = static_cast<double>(peakKiB) / 1024;
  state.counters["peak_per_archive"] = static_cast<double>(peakKiB) * 1024 / static_cast<double>(archive.size());
  state.counters["archive_MiB"] = static_cast<double>(archive.size()) / (1 << 20);
}

void installAddon(benchmark::State& state) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string site = "http://127.0.0.1:" + std::to_string(server->port());
  long peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path game = emptyGame();
    state.ResumeTiming();
    const auto [seconds, kib] = run({self, "--install", site, game.string()});
    state.SetIterationTime(seconds);
    peak = std::max(peak, kib);
  }
  report(state, peak);
}

// unzip into the addons folder; with `thenSync`, through the shell and
// followed by sync -f on that folder.
void unzipArchive(benchmark::State& state, bool thenSync) {
  long peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path folder = emptyGame() / "_forever_/Interface/AddOns";
    fs::create_directories(folder);
    state.ResumeTiming();
    const auto [seconds, kib] = thenSync ? run({"sh", "-c", "unzip -o -q \"$1\" -d \"$2\" && sync -f \"$2\"", "sh",
                                                archivePath.string(), folder.string()})
                                         : run({"unzip", "-o", "-q", archivePath.string(), "-d", folder.string()});
    state.SetIterationTime(seconds);
    peak = std::max(peak, kib);
  }
  report(state, peak);
}

// The unpacking alone, in this process, from the archive already in memory:
// what the installation costs beside the download and the process start.
void unpackInMemory(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path folder = emptyGame() / "_forever_/Interface/AddOns/Varnhold";
    fs::create_directories(folder);
    state.ResumeTiming();
    if (!vrn::unpackAddon(archive, folder).ok()) std::exit(1);
  }
}

// The child's side: one installation, as the program's worker runs it.
int installOnce(const std::string& site, const std::string& game) {
  auto app = vrn::NewApp(site, vrn::pathFromUtf8(game) / "VRN/config.json");
  {
    vrn::MutexLock lock(app->mu);
    app->cfg.WoW = game;
  }
  const auto installed = vrn::InstallAddon(*app);
  if (!installed.ok()) {
    std::cerr << "install: " << installed.error().message() << "\n";
    return 1;
  }
  return installed.value() == "9.9.9" ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--install") return installOnce(argv[2], argv[3]);
  makeArchive();
  std::cout << "archive: " << archive.size() << " bytes, " << kFiles << " deflated files\n";
  benchmark::RegisterBenchmark("installAddon", installAddon)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(10);
  benchmark::RegisterBenchmark("unzip", unzipArchive, false)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(10);
  benchmark::RegisterBenchmark("unzipThenSync", unzipArchive, true)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(10);
  benchmark::RegisterBenchmark("unpackInMemory", unpackInMemory)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(10);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  server.reset();
  fs::remove_all(work);
  return 0;
}
