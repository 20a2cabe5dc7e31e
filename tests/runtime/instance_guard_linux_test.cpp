#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <future>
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

TEST(InstanceGuardLinux, TheLockAndSocketLieInTheUsersRuntimeFolderAndALeftoverSocketIsReplaced) {
  test::Sandbox dir;
  fs::create_directory(dir / "run");
  fs::permissions(dir / "run", fs::perms::owner_all, fs::perm_options::replace);
  const test::ScopedEnv runtime("XDG_RUNTIME_DIR", pathToUtf8(dir / "run"));
  const std::string name = uniqueName();
  // A socket file left by an instance that was killed: nobody holds the lock.
  ::close(listenAt(dir / "run" / (name + ".sock")));

  auto first = makeInstanceGuard(name);
  ASSERT_EQ(first->tryAcquire(), InstanceGuard::Outcome::Acquired);
  EXPECT_TRUE(fs::exists(dir / "run" / (name + ".lock")));
  EXPECT_EQ(makeInstanceGuard(name)->tryAcquire(), InstanceGuard::Outcome::AlreadyRunning);

  auto quitAsked = std::async(std::launch::async, [&] { first->waitQuit(); });
  makeInstanceGuard(name)->signalQuit();
  EXPECT_EQ(quitAsked.wait_for(5s), std::future_status::ready);
  first.reset();
  EXPECT_EQ(makeInstanceGuard(name)->tryAcquire(), InstanceGuard::Outcome::Acquired);
}

TEST(InstanceGuardLinux, ARuntimeFolderOthersCanWriteToIsNotUsed) {
  test::Sandbox dir;
  fs::create_directory(dir / "shared");
  fs::permissions(dir / "shared", fs::perms::all, fs::perm_options::replace);
  const test::ScopedEnv runtime("XDG_RUNTIME_DIR", pathToUtf8(dir / "shared"));
  const std::string name = uniqueName();
  // What another user could plant there: a listening socket under the name.
  const int squatter = listenAt(dir / "shared" / (name + ".sock"));

  auto guard = makeInstanceGuard(name);
  EXPECT_EQ(guard->tryAcquire(), InstanceGuard::Outcome::Acquired);
  EXPECT_FALSE(fs::exists(dir / "shared" / (name + ".lock")));
  EXPECT_EQ(makeInstanceGuard(name)->tryAcquire(), InstanceGuard::Outcome::AlreadyRunning);
  ::close(squatter);
}

// The deeper folder of a session without XDG_RUNTIME_DIR may leave no room
// for the socket's name; the lock alone still keeps a second instance out.
TEST(InstanceGuardLinux, AFolderTooDeepForTheSocketStillHoldsTheLock) {
  test::Sandbox dir;
  const fs::path deep = dir / (std::string(60, 'd') + "/" + std::string(60, 'e'));
  fs::create_directories(deep);
  fs::permissions(deep, fs::perms::owner_all, fs::perm_options::replace);
  const test::ScopedEnv runtime("XDG_RUNTIME_DIR", pathToUtf8(deep));
  const std::string name = uniqueName();
  ASSERT_GE(pathToUtf8(deep / (name + ".sock")).size(), sizeof(sockaddr_un::sun_path));

  auto first = makeInstanceGuard(name);
  ASSERT_EQ(first->tryAcquire(), InstanceGuard::Outcome::Acquired);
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

// Without XDG_RUNTIME_DIR the guard's folder is /tmp/vrn-companion-<uid>.
// Another user who makes that folder first does not switch the guard off:
// the user's instances meet in a folder of the user's own in the settings,
// and keep meeting there after the other user has given the name up.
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
