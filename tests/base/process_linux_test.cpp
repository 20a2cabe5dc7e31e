#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "base/child_process_linux.h"
#include "base/own_executable.h"
#include "base/paths.h"
#include "base/process.h"
#include "tests/support/base/sandbox.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;

// Children of this process with this name, running or ended and not yet
// waited for.
int childrenNamed(const std::string& name) {
  int count = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (name) state ppid ...": the name may hold spaces, so read after
    // the last parenthesis.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) continue;
    const long ppid = std::strtol(line.c_str() + close + 4, nullptr, 10);
    if (ppid == ::getpid() && line.compare(open + 1, close - open - 1, name) == 0) ++count;
  }
  return count;
}

// A child that ends must be waited for, or it stays a zombie until the
// program exits: the children are seen to leave the process table, whether
// they are still running at the first look or have already ended.
TEST(StartDetached, LeavesNoZombieBehind) {
  const fs::path self = ownExecutablePath().value();
  const std::string echo = pathToUtf8(self.parent_path() / "vrn_echo_args");
  const test::Sandbox sandbox;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(startDetached(echo, {"--to", pathToUtf8(sandbox / std::to_string(i)), "done"}).ok());
  }
  // Only a bound against a hang: the children end as soon as they have
  // written their files.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (childrenNamed("vrn_echo_args") > 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(childrenNamed("vrn_echo_args"), 0);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(fs::exists(sandbox / std::to_string(i))) << i;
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

// A socket a library opened without close-on-exec stays with us: a browser
// that a child starts must not hold the panel server's port.
TEST(RunAndCapture, TheChildGetsNoDescriptorButItsStandardStreams) {
  const int ours = ::dup2(::dup(STDERR_FILENO), 57);  // no close-on-exec
  ASSERT_EQ(ours, 57);
  const Result<ProcessOutput> out =
      runAndCapture("sh", {"-c", "if [ -e /proc/self/fd/57 ]; then echo open; else echo closed; fi"});
  ::close(ours);
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(out.value().standardOutput, "closed\n");
}

bool eventually(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return done();
}

TEST(ChildProcess, ReadsWhatIsSentAndEndsWithItsInput) {
  const test::Sandbox sandbox;
  const std::string heard = pathToUtf8(sandbox / "heard");
  std::atomic<int> exitCode = -1;
  std::string answer;
  auto started = ChildProcess::start(
      "sh", {"-c", "read line; echo \"$line\" > \"$0\"; echo shown >&0; read more || exit 7; exit 1", heard},
      [&](int code, std::string_view said) {
        answer = said;
        exitCode = code;
      });
  ASSERT_TRUE(started.ok()) << started.error().message();
  std::unique_ptr<ChildProcess> child = std::move(started).value();
  EXPECT_TRUE(child->running());
  EXPECT_TRUE(child->send("raise\n"));
  EXPECT_TRUE(eventually([&] { return test::readFile(sandbox / "heard") == "raise\n"; }));
  child.reset();  // the end of its input
  EXPECT_EQ(exitCode, 7);
  EXPECT_EQ(answer, "shown\n");
}

TEST(ChildProcess, OneThatKeepsRunningIsEndedAndAGoneOneTakesNoInput) {
  std::atomic<int> exitCode = -1;
  auto stubborn = ChildProcess::start("sh", {"-c", "trap '' TERM; exec sleep 60"},
                                      [&](int code, std::string_view) { exitCode = code; });
  ASSERT_TRUE(stubborn.ok());
  // The exit code shows it was killed; the bound only tells a kill after a
  // short grace from waiting out its minute.
  const auto start = std::chrono::steady_clock::now();
  std::move(stubborn).value().reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));
  EXPECT_EQ(exitCode, 128 + SIGKILL);

  auto quick = ChildProcess::start("true", {}, nullptr);
  ASSERT_TRUE(quick.ok());
  EXPECT_TRUE(eventually([&] { return !quick.value()->running(); }));
  EXPECT_FALSE(quick.value()->send("anyone?\n")) << "a send to a child that has gone fails, and raises no SIGPIPE";

  EXPECT_FALSE(ChildProcess::start("/no/such/program", {}, nullptr).ok());
}

}  // namespace
}  // namespace vrn
