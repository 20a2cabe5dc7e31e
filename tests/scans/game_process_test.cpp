/*
 * Checks, by path alone, which programs count as the running game: the file name must start with
 * "wow" and end in .exe, letter case aside, and the file must lie inside the game folder. No file
 * is created and no real process is looked at.
 */
#include "scans/game_process.h"

#include <gtest/gtest.h>

#include "base/paths.h"
#include "tests/support/base/sandbox.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;

TEST(GameProcess, AGameProgramIsAWowExeInsideTheGameFolder) {
  test::Sandbox dir;
  const fs::path game = dir / "World of Warcraft";
  // The last case begins with the game folder's own path, but its ".." leads back out to a Wow.exe
  // beside that folder.
  struct Case {
    fs::path program;
    bool game;
  } cases[] = {
      {game / "_retail_" / "Wow.exe", true},
      {game / "_classic_era_" / "WowClassic.exe", true},
      {game / "_retail_" / "WOW-64.EXE", true},
      {dir / "world of warcraft" / "_retail_" / "wowT.exe", true},  // letter case aside
      {game / "_retail_" / "Wow", false},
      {game / "_retail_" / "Wow.exe.bak", false},
      {game / "_retail_" / "Battle.net.exe", false},
      {game / "_retail_" / "MyWow.exe", false},
      {dir / "Other Game" / "Wow.exe", false},
      {dir / "World of Warcraft Backup" / "Wow.exe", false},  // a folder whose name only begins alike
      {game / ".." / "Wow.exe", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isGameProgram(c.program, game), c.game) << pathToUtf8(c.program);
  }
  // An empty game folder contains no program.
  EXPECT_FALSE(isGameProgram(game / "Wow.exe", fs::path()));
  // One match is enough, even after a program that is none.
  EXPECT_TRUE(gameRunsFrom(pathToUtf8(game), {dir / "bin" / "sh", game / "_retail_" / "Wow.exe"}));
  EXPECT_FALSE(gameRunsFrom(pathToUtf8(game), {dir / "bin" / "sh", dir / "Wow.exe"}));
}

}  // namespace
}  // namespace vrn
