#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <random>
#include <thread>

#include "base/paths.h"
#include "base/unique_fd_linux.h"
#include "runtime/instance_guard.h"
#include "tests/support/base/sandbox.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string uniqueName() { return "VRN-Companion-test-" + std::to_string(std::random_device{}()); }

// Binds the given socket path and listens, as an ended instance's leftover
// file or another user's squatter would; returns the descriptor.
int listenAt(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::listen(fd, 1), 0);
  return fd;
}

TEST(InstanceGuardLinux, TheLockAndSocketLieInTheSettingsRunFolderAndALeftoverSocketIsReplaced) {
  test::Sandbox dir;
  const test::ScopedEnv config("XDG_CONFIG_HOME", pathToUtf8(dir / "config"));
  const fs::path run = dir / "config/VRN/run";
  fs::create_directories(run);
  fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
  const std::string name = uniqueName();
  // A socket file left by an instance that was killed: nobody holds the lock.
  ::close(listenAt(run / (name + ".sock")));

  auto first = makeInstanceGuard(name);
  ASSERT_EQ(first->tryAcquire(), InstanceGuard::Outcome::Acquired);
  EXPECT_TRUE(fs::exists(run / (name + ".lock")));
  EXPECT_EQ(makeInstanceGuard(name)->tryAcquire(), InstanceGuard::Outcome::AlreadyRunning);

  auto quitAsked = std::async(std::launch::async, [&] { first->waitQuit(); });
  makeInstanceGuard(name)->signalQuit();
  EXPECT_EQ(quitAsked.wait_for(5s), std::future_status::ready);
  first.reset();
  EXPECT_EQ(makeInstanceGuard(name)->tryAcquire(), InstanceGuard::Outcome::Acquired);
}

// A start from the session's autostart has XDG_RUNTIME_DIR, one from cron or
// su has none (or another): both meet at the one lock, and the newer asks the
// older to quit, whichever came first.
TEST(InstanceGuardLinux, OneLockWithAndWithoutARuntimeFolder) {
  test::Sandbox dir;
  const test::ScopedEnv config("XDG_CONFIG_HOME", pathToUtf8(dir / "config"));
  for (const fs::path& other : {dir / "run-a", dir / "run-b"}) {
    fs::create_directory(other);
    fs::permissions(other, fs::perms::owner_all, fs::perm_options::replace);
  }
  const std::string name = uniqueName();
  const auto guardWith = [&](const std::optional<fs::path>& runtime) {
    const test::ScopedEnv variable("XDG_RUNTIME_DIR",
                                   runtime ? std::optional<std::string>(pathToUtf8(*runtime)) : std::nullopt);
    return makeInstanceGuard(name);
  };
  const std::optional<fs::path> runtimes[][2] = {
      {dir / "run-a", std::nullopt}, {std::nullopt, dir / "run-a"}, {dir / "run-a", dir / "run-b"}};
  for (const auto& [older, newer] : runtimes) {
    SCOPED_TRACE(pathToUtf8(older.value_or("(none)")) + " then " + pathToUtf8(newer.value_or("(none)")));
    auto first = guardWith(older);
    ASSERT_EQ(first->tryAcquire(), InstanceGuard::Outcome::Acquired);
    auto second = guardWith(newer);
    if (second->tryAcquire() != InstanceGuard::Outcome::AlreadyRunning) {
      ADD_FAILURE() << "two instances ran";
      continue;
    }
    auto quitAsked = std::async(std::launch::async, [&] { first->waitQuit(); });
    second->signalQuit();
    EXPECT_EQ(quitAsked.wait_for(5s), std::future_status::ready);
  }
}

// Versions before this one held the lock in XDG_RUNTIME_DIR: one of them
// that still runs keeps a newer start out and is asked to quit.
TEST(InstanceGuardLinux, AnOlderVersionsLockInTheRuntimeFolderIsMetAndAskedToQuit) {
  test::Sandbox dir;
  const test::ScopedEnv config("XDG_CONFIG_HOME", pathToUtf8(dir / "config"));
  fs::create_directory(dir / "run");
  fs::permissions(dir / "run", fs::perms::owner_all, fs::perm_options::replace);
  const test::ScopedEnv runtime("XDG_RUNTIME_DIR", pathToUtf8(dir / "run"));
  const std::string name = uniqueName();
  // The older version: its lock held, its socket listening.
  const UniqueFd lock(::open((dir / "run" / (name + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
  const UniqueFd older(listenAt(dir / "run" / (name + ".sock")));

  EXPECT_EQ(makeInstanceGuard(name)->tryAcquire(), InstanceGuard::Outcome::AlreadyRunning);
  makeInstanceGuard(name)->signalQuit();
  pollfd asked{.fd = older.get(), .events = POLLIN, .revents = 0};
  EXPECT_EQ(::poll(&asked, 1, 5000), 1) << "the older version was not asked to quit";
  ::flock(lock.get(), LOCK_UN);
  EXPECT_EQ(makeInstanceGuard(name)->tryAcquire(), InstanceGuard::Outcome::Acquired);
}

TEST(InstanceGuardLinux, ARunFolderOthersCanWriteToIsNotUsed) {
  test::Sandbox dir;
  const test::ScopedEnv config("XDG_CONFIG_HOME", pathToUtf8(dir / "config"));
  const fs::path shared = dir / "config/VRN/run";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::all, fs::perm_options::replace);
  const std::string name = uniqueName();
  // What another user could plant there: a listening socket under the name.
  const int squatter = listenAt(shared / (name + ".sock"));

  auto guard = makeInstanceGuard(name);
  EXPECT_EQ(guard->tryAcquire(), InstanceGuard::Outcome::Acquired);
  EXPECT_FALSE(fs::exists(shared / (name + ".lock")));
  EXPECT_EQ(makeInstanceGuard(name)->tryAcquire(), InstanceGuard::Outcome::AlreadyRunning);
  ::close(squatter);
  guard.reset();
  // The lock went to the program's /tmp name instead.
  const fs::path tmpName = "/tmp/vrn-companion-" + std::to_string(::getuid());
  EXPECT_TRUE(fs::remove(tmpName / (name + ".lock")));
}

// A settings folder so deep that the socket's name does not fit still holds
// the lock and keeps a second instance out.
TEST(InstanceGuardLinux, AFolderTooDeepForTheSocketStillHoldsTheLock) {
  test::Sandbox dir;
  const fs::path deep = dir / (std::string(60, 'd') + "/" + std::string(60, 'e'));
  const test::ScopedEnv config("XDG_CONFIG_HOME", pathToUtf8(deep));
  const std::string name = uniqueName();
  ASSERT_GE(pathToUtf8(deep / "VRN/run" / (name + ".sock")).size(), sizeof(sockaddr_un::sun_path));

  auto first = makeInstanceGuard(name);
  ASSERT_EQ(first->tryAcquire(), InstanceGuard::Outcome::Acquired);
  EXPECT_TRUE(fs::exists(deep / "VRN/run" / (name + ".lock")));
  EXPECT_EQ(makeInstanceGuard(name)->tryAcquire(), InstanceGuard::Outcome::AlreadyRunning);
  makeInstanceGuard(name)->signalQuit();  // nowhere to send it: nothing happens
}

// An instance of the program run by a process of another user (the tests
// run as root here, which may become anyone): it takes the guard and says
// 'A' (acquired) or 'R' (already running) on a pipe; one that acquired holds
// the guard until the object goes.
class InstanceOfUser {
 public:
  InstanceOfUser(uid_t uid, const std::string& name) {
    int report[2];
    int hold[2];
    if (::pipe(report) != 0 || ::pipe(hold) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report[0]);
      ::close(hold[1]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
      auto guard = makeInstanceGuard(name);
      const char outcome = guard->tryAcquire() == InstanceGuard::Outcome::Acquired ? 'A' : 'R';
      (void)::write(report[1], &outcome, 1);
      char end = 0;
      if (outcome == 'A') (void)::read(hold[0], &end, 1);
      ::_exit(0);
    }
    ::close(report[1]);
    ::close(hold[0]);
    hold_.reset(hold[1]);
    const UniqueFd answers(report[0]);
    if (pid_ > 0) (void)::read(answers.get(), &outcome_, 1);
  }
  ~InstanceOfUser() {
    hold_.reset();
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  InstanceOfUser(const InstanceOfUser&) = delete;
  InstanceOfUser& operator=(const InstanceOfUser&) = delete;

  char outcome() const { return outcome_; }

 private:
  pid_t pid_ = -1;
  UniqueFd hold_;
  char outcome_ = '?';
};

// The guard's folder is the user's own in the settings, never the shared
// /tmp: another user who makes the program's /tmp name first changes
// nothing, before or after giving the name up.
TEST(InstanceGuardLinux, AFolderAnotherUserMadeUnderTheTmpNameDoesNotSwitchTheGuardOff) {
  if (::geteuid() != 0) GTEST_SKIP() << "plays two users, which needs root";
  const uid_t user = 50000 + std::random_device{}() % 10000;
  const uid_t other = user + 1;
  // Whoever made the name last, the test leaves none behind.
  struct RemovedAtEnd {
    fs::path path;
    ~RemovedAtEnd() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  };
  const RemovedAtEnd tmpName{"/tmp/vrn-companion-" + std::to_string(user)};
  const fs::path& planted = tmpName.path;
  ASSERT_TRUE(fs::create_directory(planted)) << "left by an earlier run: " << planted;
  ASSERT_EQ(::chown(planted.c_str(), other, other), 0);
  test::Sandbox dir;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::replace);
  fs::create_directory(dir / "home");
  ASSERT_EQ(::chown((dir / "home").c_str(), user, user), 0);
  const test::ScopedEnv home("HOME", pathToUtf8(dir / "home"));
  const test::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  const test::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  const std::string name = uniqueName();

  {
    const InstanceOfUser first(user, name);
    ASSERT_EQ(first.outcome(), 'A');
    EXPECT_EQ(InstanceOfUser(user, name).outcome(), 'R');
    fs::remove(planted);
    EXPECT_EQ(InstanceOfUser(user, name).outcome(), 'R') << "after the other user gave the name up";
  }
  const fs::path inSettings = dir / "home" / ".config" / "VRN" / "run";
  struct stat info {};
  ASSERT_EQ(::lstat(inSettings.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_uid, user);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::exists(inSettings / (name + ".lock")));
}

}  // namespace
}  // namespace vrn
