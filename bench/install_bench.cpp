// Installing the addon from a 20 MiB archive of 200 deflated files into an
// empty folder, beside `unzip -o -q` of the same archive in the same run, and
// beside unzip followed by `sync -f` on the folder, which flushes what unzip
// wrote as the installation flushes its files before they take their names.
//
// The installation runs inside the program, which has loaded its libraries
// and made its first request long before: so it is timed inside a process
// that is already running. For each round a child is started beforehand; it
// loads its libraries, makes one request (as the program's first request
// does), says it is ready and waits. The clock runs
// from the word sent down its pipe to its answer, and the child reports the
// peak resident memory the installation added to it. It downloads the
// archive from a loopback server in this process, as it would from the
// service. unzip pays its start at every run, so it is timed as a whole
// process, its peak memory read by /usr/bin/time, and reads the archive from
// the file cache; the unpacking from that same file, in a running child like
// the installation's, is measured beside it too.
//   bench_install
// Goals: at most 1.0 times unzip's wall time and at most 0.8 times unzip's
// with sync -f; peak memory under 2 times the archive.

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
#include "base/memory.h"
#include "base/paths.h"
#include "bench/median.h"
#include "core/app.h"
#include "core/game_paths.h"
#include "net/http_server.h"
#include "net/request.h"
#include "service/endpoints.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 200;
constexpr std::size_t kFileSize = 130'000;  // base64 text deflates to about 3/4
constexpr int kRounds = 11;
// The child's answers go out on a descriptor of their own, apart from any
// line the program prints.
constexpr int kAnswerFd = 3;

fs::path work;
fs::path archivePath;
std::string archive;
std::unique_ptr<vrn::HttpServer> server;

[[noreturn]] void fail(const std::string& why) {
  std::cerr << why << "\n";
  std::exit(1);
}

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

std::vector<char*> argvOf(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

void waitFor(pid_t pid, const std::string& name) {
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(name + " failed");
}

struct Measured {
  double seconds = 0;
  long peakKiB = 0;
};

// Runs the program as a whole process and waits: its wall time, start
// included, and its peak resident memory. The peak comes from /usr/bin/time,
// a small process of its own: a child spawned from this one would count this
// process's memory, which it shares until it starts the program, in its own
// peak.
Measured runWhole(const std::vector<std::string>& program) {
  const std::string peakFile = (work / "peak").string();
  std::vector<std::string> args{"/usr/bin/time", "-f", "%M", "-o", peakFile};
  args.insert(args.end(), program.begin(), program.end());
  std::vector<char*> argv = argvOf(args);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) fail("cannot start " + args[0]);
  waitFor(pid, program[0]);
  Measured measured{.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
  std::ifstream(peakFile) >> measured.peakKiB;
  return measured;
}

// A child of this program, started and warmed up, waiting for the word to
// install.
class RunningChild {
 public:
  explicit RunningChild(const std::vector<std::string>& args) {
    int toChild[2];
    int fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) fail("cannot make a pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], kAnswerFd);
    std::vector<char*> argv = argvOf(args);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) fail("cannot start a child");
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    toChild_ = fdopen(toChild[1], "w");
    fromChild_ = fdopen(fromChild[0], "r");
    if (std::string word = readWord(); word != "ready") fail("the child did not start: " + word);
  }
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;
  ~RunningChild() {
    std::fclose(toChild_);
    std::fclose(fromChild_);
    waitFor(pid_, "the installing child");
  }

  // Sends the word and waits for the child's answer: the wall time between
  // and the peak memory the child reports it added.
  Measured go() {
    const auto start = std::chrono::steady_clock::now();
    std::fputs("go\n", toChild_);
    std::fflush(toChild_);
    const std::string answer = readWord();
    Measured measured{.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
    if (std::sscanf(answer.c_str(), "done %ld", &measured.peakKiB) != 1) fail("the child failed: " + answer);
    return measured;
  }

 private:
  std::string readWord() {
    char line[256];
    if (std::fgets(line, sizeof line, fromChild_) == nullptr) return "nothing";
    std::string word(line);
    if (!word.empty() && word.back() == '\n') word.pop_back();
    return word;
  }

  pid_t pid_ = 0;
  FILE* toChild_ = nullptr;
  FILE* fromChild_ = nullptr;
};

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
  runWhole(
      {"sh", "-c", "cd \"$1\" && zip -q -r \"$2\" Varnhold", "sh", (work / "source").string(), archivePath.string()});
  archive = vrn::readWholeFile(archivePath).value();
  // Sent in pieces from the one copy, as a file server would send it: a
  // fresh 20 MiB copy for every answer would be the stand-in's cost, not the
  // installation's. Any other path answers 404, which the children's first
  // request asks for.
  auto started = vrn::HttpServer::start([](const vrn::HttpRequest& request) {
    vrn::HttpResponse response;
    if (request.path() != vrn::endpoints::kAddonArchive) {
      response.status = 404;
      return response;
    }
    response.headers = {{"Content-Length", std::to_string(archive.size())}};
    response.stream = [at = std::size_t{0}](std::string& piece) mutable {
      piece.assign(archive, at, std::min<std::size_t>(256 * 1024, archive.size() - at));
      at += piece.size();
      return true;
    };
    return response;
  });
  if (!started.ok()) fail("cannot start the loopback server");
  server = std::move(started).value();
}

// Removes what the last run left, so each starts from an empty folder.
fs::path emptyGame() {
  const fs::path game = work / "game";
  fs::remove_all(game);
  fs::create_directories(game / "_forever_");
  return game;
}

struct Contender {
  const char* name;
  // Makes the run ready (a running child, say) and returns what runs it.
  std::function<std::function<Measured()>(const fs::path& game)> prepare;
  const char* peakKind;
  std::vector<double> seconds;
  long peakKiB = 0;
};

void printRatio(const Contender& ours, const Contender& floor) {
  std::vector<double> ratios;
  for (std::size_t round = 0; round < ours.seconds.size(); ++round) {
    ratios.push_back(ours.seconds[round] / floor.seconds[round]);
  }
  std::printf("%s beside %s: %.2fx (rounds %.2f to %.2f)\n", ours.name, floor.name, median(ratios),
              *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
}

// Runs the contenders in turn, round after round, so that the load of a busy
// machine falls on each alike, and prints each one's median wall time and
// peak memory, then the installation's ratio to each floor: the median of
// the ratios within a round.
void compare() {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string site = "http://127.0.0.1:" + std::to_string(server->port());
  const auto addons = [](const fs::path& game) { return (game / "_forever_/Interface/AddOns").string(); };
  // The child is kept until the round's next contender is made ready, so it
  // ends outside every timed part.
  std::unique_ptr<RunningChild> child;
  const auto inRunningChild = [&](const char* mode) {
    return [&, mode](const fs::path& game) -> std::function<Measured()> {
      child = std::make_unique<RunningChild>(
          std::vector<std::string>{self, "--child", mode, site, game.string(), archivePath.string()});
      return [&] { return child->go(); };
    };
  };
  const auto whole = [&](std::function<std::vector<std::string>(const fs::path&)> command) {
    return [&, command](const fs::path& game) -> std::function<Measured()> {
      child.reset();
      fs::create_directories(addons(game));
      return [program = command(game)] { return runWhole(program); };
    };
  };
  Contender contenders[] = {
      {"installation", inRunningChild("install"), "peak growth"},
      {"unpacking from the file", inRunningChild("unpack"), "peak growth"},
      {"unzip -o -q", whole([&](const fs::path& game) {
         return std::vector<std::string>{"unzip", "-o", "-q", archivePath.string(), "-d", addons(game)};
       }),
       "peak"},
      {"unzip + sync -f", whole([&](const fs::path& game) {
         return std::vector<std::string>{
             "sh", "-c", "unzip -o -q \"$1\" -d \"$2\" && sync -f \"$2\"", "sh", archivePath.string(), addons(game)};
       }),
       "peak"},
  };
  for (int round = 0; round < kRounds; ++round) {
    for (Contender& c : contenders) {
      const fs::path game = emptyGame();
      const std::function<Measured()> runIt = c.prepare(game);
      // What removing the last run's files left to write is written now, not
      // during the next one's flush.
      runWhole({"sync", "-f", game.string()});
      const Measured measured = runIt();
      c.seconds.push_back(measured.seconds);
      c.peakKiB = std::max(c.peakKiB, measured.peakKiB);
    }
  }
  child.reset();
  for (const Contender& c : contenders) {
    std::printf("%-24s median %4.0f ms (%.0f to %.0f), %s %.1f MiB, %.2f times the archive\n", c.name,
                median(c.seconds) * 1000, *std::min_element(c.seconds.begin(), c.seconds.end()) * 1000,
                *std::max_element(c.seconds.begin(), c.seconds.end()) * 1000, c.peakKind,
                static_cast<double>(c.peakKiB) / 1024,
                static_cast<double>(c.peakKiB) * 1024 / static_cast<double>(archive.size()));
  }
  for (const Contender* ours : {&contenders[0], &contenders[1]}) {
    for (const Contender* floor : {&contenders[2], &contenders[3]}) printRatio(*ours, *floor);
  }
}

long statusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stol(line.substr(std::string_view(field).size()));
  }
  return 0;
}

// The child's side. Starts and warms up as the program does, waits for the word,
// then installs (downloading the archive) or unpacks the archive file, as
// the mode says, and answers with the peak resident memory that added: the
// kernel's peak is reset to the present resident size just before.
int runChild(const std::string& mode, const std::string& site, const std::string& game, const fs::path& zip) {
  vrn::keepHeapLean();  // as the program's start does
  FILE* answers = fdopen(kAnswerFd, "w");
  if (answers == nullptr) return 1;
  auto app = vrn::NewApp(site, vrn::pathFromUtf8(game) / "VRN/config.json");
  {
    vrn::MutexLock lock(app->mu);
    app->cfg.WoW = game;
  }
  const auto warmUp = vrn::request(app->service(), {.method = "GET", .path = "/warm-up", .limit = {}});
  if (!warmUp.ok()) fail("warm-up: " + warmUp.error().message());
  std::fputs("ready\n", answers);
  std::fflush(answers);
  char word[16];
  if (std::fgets(word, sizeof word, stdin) == nullptr) return 1;

  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = statusKiB("VmRSS:");
  bool done = false;
  if (mode == "install") {
    const auto installed = vrn::InstallAddon(*app);
    if (!installed.ok()) std::cerr << "install: " << installed.error().message() << "\n";
    done = installed.ok() && installed.value() == "9.9.9";
  } else {
    const auto bytes = vrn::readWholeFile(zip);
    const auto unpacked = vrn::unpackAddon(bytes.ok() ? std::string_view(bytes.value()) : "", vrn::addonFolderOf(game));
    if (!unpacked.ok()) std::cerr << "unpack: " << unpacked.error().message() << "\n";
    done = unpacked.ok() && unpacked.value() == kFiles + 1;
  }
  const long growth = statusKiB("VmHWM:") - before;
  std::fprintf(answers, done ? "done %ld\n" : "failed\n", growth);
  std::fclose(answers);
  return done ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--child") return runChild(argv[2], argv[3], argv[4], argv[5]);
  makeArchive();
  std::cout << "archive: " << archive.size() << " bytes, " << kFiles << " deflated files" << std::endl;
  compare();
  server.reset();
  fs::remove_all(work);
  return 0;
}
