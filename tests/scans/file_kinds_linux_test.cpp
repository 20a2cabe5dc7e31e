// Saved-variables files and copies that are not what they seem: a FIFO or a
// device where the game's file should be, a copy that is a hard link, a
// saved-variables file that is a link, and a restore killed at each of its
// steps. Each case runs in a child process, so one that would hang is
// stopped and counts as a failure instead of holding the test up.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/paths.h"
#include "scans/backups.h"
#include "scans/scan_upload.h"
#include "tests/support/base/sandbox.h"
#include "tests/support/base/time_zone.h"
#include "tests/support/core/app_fixture.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

enum class Ended { Returned, Killed, Hung };

// Runs `work` in a child process; a child that has not ended after the bound
// is killed.
Ended inChild(const std::function<void()>& work, seconds bound = seconds(20)) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    work();
    ::_exit(0);
  }
  const auto deadline = steady_clock::now() + bound;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return Ended::Hung;
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  return WIFSIGNALED(status) ? Ended::Killed : Ended::Returned;
}

const char* endedText(Ended ended) {
  return ended == Ended::Returned ? "returned" : ended == Ended::Killed ? "killed" : "hung";
}

// The game account A with its Varnhold file ("current bytes", written at
// 09:05:40) and one copy of it ("older bytes", from 09:05:01).
class FileKinds : public test::AppTest {
 protected:
  test::ScopedTimeZone utc{"UTC0"};
  const fs::path savedVariables = dir / "game/_forever_/WTF/Account/A/SavedVariables";
  const fs::path current = savedVariables / "Varnhold.lua";
  const fs::path copies = dir / "VRN/backups/A";
  const std::string copyName = "Varnhold-20240315-090501.lua";
  const fs::path said = dir / "said";  // what the child's call answered

  static system_clock::time_point at(int second) {
    return system_clock::time_point{sys_days{year{2024} / 3 / 15} + hours{9} + minutes{5} + seconds{second}};
  }

  void SetUp() override {
    connect();
    useGameFolder();
    dir.write("game/_forever_/WTF/Account/A/SavedVariables/Varnhold.lua", "older bytes");
    backup(*app, current, at(1));
    dir.write("game/_forever_/WTF/Account/A/SavedVariables/Varnhold.lua", "current bytes");
    test::setModificationTime(current, at(40));
    service.replyJson("POST", "/api/v1/scans", "{}");
  }

  // In the child: writes what a restore of the copy answered.
  void restore(const std::function<void(RestoreStep)>& reached = {}) {
    const auto plan = planRestore(*app, pathToUtf8(gameFolder), "A/" + copyName);
    const Status done = plan.ok() ? restoreBackup(plan.value(), reached) : Status(plan.error());
    dir.write("said", done.ok() ? "restored" : done.error().message());
  }

  // In the child: a scan pass, and its last state line.
  void scanPass() {
    SendChanged(*app, false);
    dir.write("said", lines.empty() ? "" : lines.back());
  }

  std::vector<std::string> copyNames() const {
    std::vector<std::string> names;
    for (const FolderEntry& entry : listFolder(copies)) names.push_back(pathToUtf8(entry.name));
    std::sort(names.begin(), names.end());
    return names;
  }

  // What start-up clears before anything is written.
  void startUpCleaning() const {
    for (const App::WrittenFolder& written : app->WrittenFolders()) {
      removeStaleTemporaryFiles(written.folder, written.onlyOf);
    }
  }

  std::vector<std::string> temporaryFiles() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      if (temporaryFileProcess(pathToUtf8(entry.path().filename()))) found.push_back(pathToUtf8(entry.path()));
    }
    return found;
  }
};

TEST_F(FileKinds, EachCaseEndsAndLeavesTheGamesFileWholeOrRefusesWithItsReason) {
  const fs::path elsewhere = dir / "elsewhere.lua";
  const fs::path synced = dir / "synced/Varnhold.lua";
  const auto kill = [](RestoreStep at) {
    return [at](RestoreStep step) {
      if (step == at) ::raise(SIGKILL);
    };
  };
  // A pass that meets the file says so, and neither copies nor sends it.
  const auto nothingSent = [&](const std::string& line) {
    EXPECT_EQ(line, "Varnhold.lua not sent, will try again: cannot open Varnhold.lua");
    EXPECT_EQ(service.requestsTo("/api/v1/scans").size(), 0u);
    EXPECT_EQ(copyNames(), std::vector<std::string>{copyName});
  };
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> act;  // in the child
    Ended ends;
    std::function<void(const std::string& said)> check;
    std::vector<std::string> leftAlone = {};  // files of the temporary pattern start-up must not remove
  };
  const Case cases[] = {
      {"a FIFO at the game's file: the pass says so and sends nothing",
       [&] {
         fs::remove(current);
         ASSERT_EQ(::mkfifo(current.c_str(), 0644), 0);
         test::setModificationTime(current, at(40));
       },
       [&] { scanPass(); }, Ended::Returned, nothingSent},
      {"a link to a device at the game's file: nothing is read from it",
       [&] {
         fs::remove(current);
         fs::create_symlink("/dev/zero", current);
       },
       [&] { scanPass(); }, Ended::Returned, nothingSent},
      {"a FIFO at the game's file: a restore refuses, as it cannot keep it",
       [&] {
         fs::remove(current);
         ASSERT_EQ(::mkfifo(current.c_str(), 0644), 0);
       },
       [&] { restore(); }, Ended::Returned,
       [&](const std::string& answer) {
         EXPECT_TRUE(answer.starts_with("the current file cannot be read, so it cannot be kept: not a regular file"))
             << answer;
         EXPECT_EQ(copyNames(), std::vector<std::string>{copyName});
       }},
      {"a copy that is a hard link to another file is not restored",
       [&] {
         dir.write("elsewhere.lua", "bytes of another file");
         fs::remove(copies / copyName);
         fs::create_hard_link(elsewhere, copies / copyName);
       },
       [&] { restore(); }, Ended::Returned,
       [&](const std::string& answer) {
         EXPECT_TRUE(answer.starts_with("the copy cannot be taken: has other names (a hard link)")) << answer;
         EXPECT_EQ(test::readFile(current), "current bytes");
         EXPECT_EQ(copyNames(), std::vector<std::string>{copyName});
       }},
      {"a game's file that is a link: the file it names gets the copy, the link stays",
       [&] {
         dir.write("synced/Varnhold.lua", "current bytes");
         test::setModificationTime(synced, at(40));
         fs::remove(current);
         fs::create_symlink(synced, current);
       },
       [&] { restore(); }, Ended::Returned,
       [&](const std::string& answer) {
         EXPECT_EQ(answer, "restored");
         EXPECT_TRUE(fs::is_symlink(fs::symlink_status(current)));
         std::error_code ec;
         EXPECT_EQ(fs::read_symlink(current, ec), synced);
         EXPECT_EQ(test::readFile(synced), "older bytes");
         EXPECT_EQ(fs::last_write_time(synced), fs::file_time_type::clock::from_sys(at(1)));
         EXPECT_EQ(test::readFile(copies / "Varnhold-20240315-090540.lua"), "current bytes");
       }},
      {"a game's file that is a link to nothing: refused, nothing written",
       [&] {
         fs::remove(current);
         fs::create_symlink(dir / "gone/Varnhold.lua", current);
       },
       [&] { restore(); }, Ended::Returned,
       [&](const std::string& answer) {
         EXPECT_EQ(answer, "the saved-variables file is a link to a file that does not exist");
         EXPECT_FALSE(fs::exists(dir / "gone"));
         EXPECT_EQ(copyNames(), std::vector<std::string>{copyName});
       }},
      {"killed once the current file is kept", [] {}, [&] { restore(kill(RestoreStep::CurrentKept)); }, Ended::Killed,
       [&](const std::string&) { EXPECT_EQ(test::readFile(current), "current bytes"); }},
      {"killed with the copy's bytes complete beside the game's file", [] {},
       [&] { restore(kill(RestoreStep::CopyWritten)); }, Ended::Killed,
       [&](const std::string&) { EXPECT_EQ(test::readFile(current), "current bytes"); }},
      {"killed beside the file that a link names",
       [&] {
         dir.write("synced/Varnhold.lua", "current bytes");
         fs::remove(current);
         fs::create_symlink(synced, current);
         dir.write("synced/notes.1073741824-1.tmp", "a file of the player's that only looks like ours");
       },
       [&] { restore(kill(RestoreStep::CopyWritten)); },
       Ended::Killed,
       [&](const std::string&) { EXPECT_EQ(test::readFile(synced), "current bytes"); },
       {pathToUtf8(dir / "synced/notes.1073741824-1.tmp")}},
      {"killed once the game's file is replaced", [] {}, [&] { restore(kill(RestoreStep::Replaced)); }, Ended::Killed,
       [&](const std::string&) { EXPECT_EQ(test::readFile(current), "older bytes"); }},
  };
  const fs::path pristine = dir / "pristine";
  fs::create_directory(pristine);
  for (const char* top : {"game", "VRN"}) fs::copy(dir / top, pristine / top, fs::copy_options::recursive);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from the same files.
    for (const char* top : {"game", "VRN", "synced", "said", "elsewhere.lua"}) fs::remove_all(dir / top);
    for (const char* top : {"game", "VRN"}) fs::copy(pristine / top, dir / top, fs::copy_options::recursive);
    test::setModificationTime(current, at(40));
    test::setModificationTime(copies / copyName, at(1));
    service.clearRequests();
    c.arrange();
    const Ended ended = inChild(c.act);
    EXPECT_EQ(std::string(endedText(ended)), endedText(c.ends));
    if (ended != c.ends) continue;
    c.check(ended == Ended::Returned ? test::readFile(said) : std::string());
    // The next start clears what a killed restore left, and the restore
    // then goes through.
    startUpCleaning();
    EXPECT_EQ(temporaryFiles(), c.leftAlone);
    if (c.ends == Ended::Killed) {
      EXPECT_EQ(inChild([&] { restore(); }), Ended::Returned);
      EXPECT_EQ(test::readFile(said), "restored");
    }
  }
}

}  // namespace
}  // namespace vrn
