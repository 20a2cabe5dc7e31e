#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/own_executable.h"
#include "base/paths.h"
#include "base/process.h"
#include "tests/support/sandbox.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;

// Children of this process that have ended but were never waited for.
int zombieChildren() {
  int count = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (name) state ppid ...": the name may hold spaces, so read after
    // the last parenthesis.
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 4 > line.size()) continue;
    char state = line[close + 2];
    const long ppid = std::strtol(line.c_str() + close + 4, nullptr, 10);
    if (ppid == ::getpid() && state == 'Z') ++count;
  }
  return count;
}

TEST(StartDetached, LeavesNoZombieBehind) {
  const fs::path self = ownExecutablePath().value();
  const std::string echo = pathToUtf8(self.parent_path() / "vrn_echo_args");
  const test::Sandbox sandbox;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(startDetached(echo, {"--to", pathToUtf8(sandbox / std::to_string(i)), "done"}).ok());
  }
  // Once the children have written their files they end at once; an
  // unreaped one then stays a zombie for good.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int i = 0; i < 3; ++i) {
    while (!fs::exists(sandbox / std::to_string(i)) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  while (zombieChildren() > 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(zombieChildren(), 0);
}

TEST(RunAndCapture, SearchesThePathOfTheProgram) {
  const test::Sandbox sandbox;
  const fs::path script = sandbox.write("bin/vrn-test-tool", "#!/bin/sh\nprintf 'found %s' \"$1\"\nexit 4\n");
  fs::permissions(script, fs::perms::owner_all);
  const test::ScopedEnv path("PATH", pathToUtf8(sandbox / "bin") + ":/usr/bin:/bin");
  const Result<ProcessOutput> out = runAndCapture("vrn-test-tool", {"it"});
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(out.value().standardOutput, "found it");
  EXPECT_EQ(out.value().exitCode, 4);
}

}  // namespace
}  // namespace vrn
