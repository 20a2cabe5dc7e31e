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
// with sync -f; peak memory under 2 times the archive.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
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
  // Sent in pieces from the one copy, as a file server would send it: a
  // fresh 20 MiB copy for every answer would be the stand-in's cost, not the
  // installation's.
  auto started = vrn::HttpServer::start([](const vrn::HttpRequest&) {
    vrn::HttpResponse response;
    response.headers = {{"Content-Length", std::to_string(archive.size())}};
    response.stream = [at = std::size_t{0}](std::string& piece) mutable {
      piece.assign(archive, at, std::min<std::size_t>(256 * 1024, archive.size() - at));
      at += piece.size();
      return true;
    };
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

// Runs the three in turn, round after round, so that the load of a busy
// machine falls on each alike, and prints each one's median wall time and
// peak memory, then the installation's ratio to each floor: the median of
// the ratios within a round.
void compare(int rounds) {
  struct Contender {
    const char* name;
    std::function<std::vector<std::string>(const fs::path& game)> command;
    std::vector<double> seconds;
    long peakKiB = 0;
  };
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string site = "http://127.0.0.1:" + std::to_string(server->port());
  const auto addons = [](const fs::path& game) { return (game / "_forever_/Interface/AddOns").string(); };
  Contender contenders[] = {
      {"installation",
       [&](const fs::path& game) {
         return std::vector<std::string>{self, "--install", site, game.string()};
       }},
      {"unzip -o -q",
       [&](const fs::path& game) {
         return std::vector<std::string>{"unzip", "-o", "-q", archivePath.string(), "-d", addons(game)};
       }},
      {"unzip + sync -f",
       [&](const fs::path& game) {
         return std::vector<std::string>{
             "sh", "-c", "unzip -o -q \"$1\" -d \"$2\" && sync -f \"$2\"", "sh", archivePath.string(), addons(game)};
       }},
  };
  for (int round = 0; round < rounds; ++round) {
    for (Contender& c : contenders) {
      const fs::path game = emptyGame();
      if (&c != &contenders[0]) fs::create_directories(addons(game));
      // What removing the last run's files left to write is written now, not
      // during the next one's flush.
      run({"sync", "-f", game.string()});
      const auto [seconds, kib] = run(c.command(game));
      c.seconds.push_back(seconds);
      c.peakKiB = std::max(c.peakKiB, kib);
    }
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  for (const Contender& c : contenders) {
    std::printf("%-16s median %4.0f ms (%.0f to %.0f), peak %.1f MiB, %.2f times the archive\n", c.name,
                median(c.seconds) * 1000, *std::min_element(c.seconds.begin(), c.seconds.end()) * 1000,
                *std::max_element(c.seconds.begin(), c.seconds.end()) * 1000, static_cast<double>(c.peakKiB) / 1024,
                static_cast<double>(c.peakKiB) * 1024 / static_cast<double>(archive.size()));
  }
  for (const Contender* floor : {&contenders[1], &contenders[2]}) {
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) ratios.push_back(contenders[0].seconds[round] / floor->seconds[round]);
    std::printf("installation beside %s: %.2fx (rounds %.2f to %.2f)\n", floor->name, median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
  }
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
  std::cout << "archive: " << archive.size() << " bytes, " << kFiles << " deflated files" << std::endl;
  compare(11);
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
