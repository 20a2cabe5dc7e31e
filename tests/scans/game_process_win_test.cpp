// The game check against a real process: a copy of a tiny test program named
// as the game, started from the test's game folder.
#include <gtest/gtest.h>

#include <chrono>

#include "base/own_executable.h"
#include "base/paths.h"
#include "base/process.h"
#include "scans/game_process.h"
#include "tests/scans/game_process_fixture.h"
#include "tests/support/base/sandbox.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;

TEST(GameProcessWindows, AGameProgramStartedFromTheGameFolderRunsUntilItEnds) {
  test::Sandbox dir;
  const fs::path game = dir / "World of Warcraft";
  fs::create_directories(game / "_classic_");
  fs::create_directories(dir / "Other");
  const fs::path stand = game / "_classic_" / "WowClassic.exe";
  fs::copy_file(ownExecutablePath().value().parent_path() / "vrn_echo_args.exe", stand);
  EXPECT_FALSE(gameRuns(pathToUtf8(game)));

  ASSERT_TRUE(startDetached(pathToUtf8(stand), {"--sleep", "5"}).ok());
  EXPECT_TRUE(test::gameRunsBecomes(true, game, std::chrono::seconds(10)));
  EXPECT_FALSE(gameRuns(pathToUtf8(dir / "Other")));
  EXPECT_TRUE(test::gameRunsBecomes(false, game, std::chrono::seconds(20)));
}

}  // namespace
}  // namespace vrn
