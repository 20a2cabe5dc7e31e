// The game check against real processes that look as the game does: under
// Wine a process's command line starts with the Windows path of its .exe,
// while its executable is Wine's own loader.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "base/paths.h"
#include "scans/game_process.h"
#include "tests/scans/game_process_fixture.h"
#include "tests/support/base/sandbox.h"

extern char** environ;

namespace vrn {
namespace {

namespace fs = std::filesystem;

// A process of `program` whose command line starts with `shownAs`; ended
// when the object goes.
class StandIn {
 public:
  StandIn(const fs::path& program, const std::string& shownAs, std::vector<std::string> environment = {}) {
    std::vector<std::string> args{shownAs, "30"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The given variables replace the test's own of the same name (the test
    // run may itself set WINEPREFIX).
    const auto replaced = [&](std::string_view entry) {
      for (const auto& e : environment) {
        if (entry.starts_with(e.substr(0, e.find('=') + 1))) return true;
      }
      return false;
    };
    for (char** e = environ; *e; ++e) {
      if (!replaced(*e)) envp.push_back(*e);
    }
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  }
  ~StandIn() { end(); }
  void end() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
};

bool eventuallyRuns(const fs::path& game) { return test::gameRunsBecomes(true, game, std::chrono::seconds(2)); }

std::string windowsForm(const std::string& unix) {
  std::string out = unix;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

TEST(GameProcessLinux, AWindowsGameUnderWineIsFoundThroughItsDriveAndEndsWithIt) {
  test::Sandbox dir;
  const fs::path game = dir / "prefix/drive_c/Program Files (x86)/World of Warcraft";
  fs::create_directories(game / "_retail_");
  fs::create_directories(dir / "prefix/dosdevices");
  fs::create_symlink("../drive_c", dir / "prefix/dosdevices/c:");
  const fs::path other = dir / "Other";
  fs::create_directories(other);

  StandIn wow("/bin/sleep", R"(C:\Program Files (x86)\World of Warcraft\_retail_\Wow.exe)",
              {"WINEPREFIX=" + pathToUtf8(dir / "prefix")});
  EXPECT_TRUE(eventuallyRuns(game));
  EXPECT_FALSE(gameRuns(pathToUtf8(other)));
  wow.end();
  EXPECT_FALSE(gameRuns(pathToUtf8(game)));
}

TEST(GameProcessLinux, DriveZIsTheRootAndANativeLinkNamedWowCounts) {
  test::Sandbox dir;
  const fs::path game = dir / "World of Warcraft";
  fs::create_directories(game / "_classic_");
  {
    StandIn wow("/bin/sleep", "Z:" + windowsForm(pathToUtf8(game / "_classic_" / "WowClassic.exe")));
    EXPECT_TRUE(eventuallyRuns(game));
  }
  fs::create_symlink("/bin/sleep", game / "_classic_" / "Wow.exe");
  StandIn linked(game / "_classic_" / "Wow.exe", pathToUtf8(game / "_classic_" / "Wow.exe"));
  EXPECT_TRUE(eventuallyRuns(game));
  // A sleep of another name in the same folder is no game.
  linked.end();
  fs::create_symlink("/bin/sleep", game / "_classic_" / "Launcher.exe");
  StandIn launcher(game / "_classic_" / "Launcher.exe", pathToUtf8(game / "_classic_" / "Launcher.exe"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(gameRuns(pathToUtf8(game)));
}

// Another local user may start a program under any name, the game's path
// included; only the player's own processes count, or anyone could block
// every restore.
TEST(GameProcessLinux, AnotherUsersProcessNamedAfterTheGameDoesNotCount) {
  if (::geteuid() != 0) GTEST_SKIP() << "plays another user, which needs root";
  test::Sandbox dir;
  const fs::path game = dir / "World of Warcraft";
  fs::create_directories(game / "_retail_");
  const std::string shownAs = pathToUtf8(game / "_retail_" / "Wow.exe");
  const pid_t other = ::fork();
  if (other == 0) {
    const uid_t uid = 50000 + static_cast<uid_t>(::getpid() % 10000);
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    ::execl("/bin/sleep", shownAs.c_str(), "30", static_cast<char*>(nullptr));
    ::_exit(3);
  }
  ASSERT_GT(other, 0);
  // Once its command line shows the game's path, it stands as the game.
  const auto shown = [&] {
    std::ifstream commandLine("/proc/" + std::to_string(other) + "/cmdline");
    std::string first;
    std::getline(commandLine, first, '\0');
    return first == shownAs;
  };
  for (int i = 0; i < 100 && !shown(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(shown());
  EXPECT_FALSE(gameRuns(pathToUtf8(game)));
  StandIn own("/bin/sleep", shownAs);
  EXPECT_TRUE(eventuallyRuns(game));
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
}

}  // namespace
}  // namespace vrn
