#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <random>
#include <thread>

#include "base/instance_guard.h"
#include "base/paths.h"
#include "tests/support/sandbox.h"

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

}  // namespace
}  // namespace vrn
