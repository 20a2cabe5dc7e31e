#include "scans/game_folder.h"

#include <gtest/gtest.h>

#include "core/paths.h"
#include "tests/support/sandbox.h"

namespace vrn {
namespace {

TEST(GameFolder, InstallPathGivesTheFolderAboveIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"D:\\Games\\World of Warcraft\\_forever_\\", "D:\\Games\\World of Warcraft"},
      {"D:\\Games\\World of Warcraft\\_forever_", "D:\\Games\\World of Warcraft"},
      {"D:\\Games\\World of Warcraft\\_forever_//", "D:\\Games\\World of Warcraft"},
      {"D:\\_forever_", "D:\\"},
  };
  for (const auto& [value, folder] : cases) EXPECT_EQ(gameFolderFromInstallPath(value), folder) << value;
}

TEST(GameFolder, OnlyAFolderNamedExactlyForeverPasses) {
  test::Sandbox dir;
  dir.write("file/_forever_", "a file, not a folder");
  dir.write("game/_forever_/WTF/x", "");
  dir.write("case/_Forever_/x", "");
  const std::string file = pathToUtf8(dir / "file");
  const std::string game = pathToUtf8(dir / "game");
  EXPECT_FALSE(isGameFolder(file));
  EXPECT_TRUE(isGameFolder(game));
  EXPECT_FALSE(isGameFolder(""));
  // The walk goes past a candidate holding a file named _forever_ and stops
  // at the first hit, even when it is listed twice.
  EXPECT_EQ(LocateWoW({pathToUtf8(dir / "missing"), file, game, game}), game);
  EXPECT_EQ(LocateWoW({file}), "");
}

TEST(GameFolder, ChoosingForeverItselfSelectsItsParent) {
  const std::string game = pathToUtf8(pathFromUtf8("G") / "World of Warcraft");
  EXPECT_EQ(stripForever(pathToUtf8(pathFromUtf8(game) / "_forever_")), game);
  EXPECT_EQ(stripForever(game), game);
  const std::string otherCase = pathToUtf8(pathFromUtf8(game) / "_Forever_");
  EXPECT_EQ(stripForever(otherCase), otherCase);
}

}  // namespace
}  // namespace vrn
