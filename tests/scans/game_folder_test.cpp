/*
 * Checks how a World of Warcraft folder is found, judged and saved. The first tests cover the path
 * functions: an install path or a chosen _forever_ folder is turned into its parent, and a folder
 * passes when it holds a folder of that name. The later tests run the same rules through the app,
 * with a fake desktop playing the user: answers and folders are queued first, then the step runs,
 * then the saved folder and the recorded dialog calls are compared.
 */
#include "scans/game_folder.h"

#include <gtest/gtest.h>

#include "base/paths.h"
#include "tests/support/base/sandbox.h"

namespace vrn {
namespace {

TEST(GameFolder, InstallPathGivesTheFolderAboveIt) {
  // Trailing separators of either kind, even several, are dropped before the last folder is
  // removed. At a drive's root the backslash must stay: D:\_forever_ gives D:\, because D: alone
  // means the current folder of that drive.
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
  // None of these folders is created, so stripForever has to work on the path alone. A last part
  // spelled _Forever_ is left in place.
  const std::string game = pathToUtf8(pathFromUtf8("G") / "World of Warcraft");
  EXPECT_EQ(stripForever(pathToUtf8(pathFromUtf8(game) / "_forever_")), game);
  EXPECT_EQ(stripForever(game), game);
  const std::string otherCase = pathToUtf8(pathFromUtf8(game) / "_Forever_");
  EXPECT_EQ(stripForever(otherCase), otherCase);
}

}  // namespace
}  // namespace vrn

#include "tests/support/core/app_fixture.h"
#include "tests/support/desktop/fake_desktop.h"

namespace vrn {
namespace {

using test::FakeDesktop;

class FolderChoice : public test::AppTest {
 protected:
  FakeDesktop desktop;
  std::string game = pathToUtf8(dir / "World of Warcraft");
  std::string unsuitable = pathToUtf8(dir / "Elsewhere");

  void SetUp() override {
    dir.write("World of Warcraft/_forever_/.keep", "");
    // Elsewhere exists but holds no _forever_, so it is refused for its content and not for being
    // missing.
    dir.write("Elsewhere/.keep", "");
  }
};

TEST_F(FolderChoice, ChoosingForeverItselfSavesTheGameFolder) {
  desktop.setNextFolder(pathToUtf8(pathFromUtf8(game) / "_forever_"));
  EXPECT_TRUE(chooseGameFolder(*app, desktop));
  EXPECT_EQ(app->WoW(), game);
  EXPECT_TRUE(desktop.callsOf(FakeDesktop::Kind::MessageBox).empty());
}

TEST_F(FolderChoice, AnUnsuitableFolderIsRefusedWithAWarningAndTheOldOneStays) {
  app->SetWoW(game);
  desktop.setNextFolder(unsuitable);
  EXPECT_FALSE(chooseGameFolder(*app, desktop));
  EXPECT_EQ(app->WoW(), game);
  const auto boxes = desktop.callsOf(FakeDesktop::Kind::MessageBox);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].texts[0],
            "That folder has no _forever_ folder inside. Choose the World of Warcraft folder itself.");
  EXPECT_EQ(boxes[0].flags, kIconWarning);
}

TEST_F(FolderChoice, CancellingChangesNothingAndShowsNothing) {
  // No folder was queued, which the fake dialog reports as a cancel.
  EXPECT_FALSE(chooseGameFolder(*app, desktop));
  EXPECT_EQ(app->WoW(), "");
  EXPECT_TRUE(desktop.callsOf(FakeDesktop::Kind::MessageBox).empty());
}

TEST_F(FolderChoice, FirstRunNoThenAnUnsuitableFolderLeavesNothingSetSilently) {
  // The "no" is for a machine where a game is really found; where none is, the question is
  // skipped. Either way the folder dialog opens once, and unlike chooseGameFolder called directly,
  // this step refuses the folder without a warning.
  desktop.setNextAnswer(false);
  desktop.setNextFolder(unsuitable);
  firstRunFolderStep(*app, desktop);
  EXPECT_EQ(app->WoW(), "");
  EXPECT_TRUE(desktop.callsOf(FakeDesktop::Kind::MessageBox).empty());
  EXPECT_EQ(desktop.callsOf(FakeDesktop::Kind::ChooseFolder).size(), 1u);
}

TEST_F(FolderChoice, FirstRunWithNothingFoundGoesStraightToTheDialog) {
  // No Wine prefix under this home and no program-files game: nothing is found.
  test::ScopedEnv home("HOME", pathToUtf8(dir.path()));
  test::ScopedEnv wine("WINEPREFIX", std::nullopt);
  test::ScopedEnv programFiles("ProgramFiles", pathToUtf8(dir / "nothing"));
  desktop.setNextFolder(pathToUtf8(pathFromUtf8(game) / "_forever_"));
  firstRunFolderStep(*app, desktop);
  EXPECT_TRUE(desktop.callsOf(FakeDesktop::Kind::Confirm).empty());
  EXPECT_EQ(app->WoW(), game);
}

TEST_F(FolderChoice, FirstRunOffersAFoundFolder) {
  // Two places are prepared, a Program Files one holding the game folder from SetUp and a Wine one
  // below, so that the search succeeds whichever of them the platform looks at. The expected
  // folder therefore comes from the same search.
  test::ScopedEnv programFiles("ProgramFiles(x86)", pathToUtf8(dir.path()));
  test::ScopedEnv home("HOME", pathToUtf8(dir / "home"));
  test::ScopedEnv wine("WINEPREFIX", pathToUtf8(dir / "prefix"));
  dir.write("prefix/drive_c/World of Warcraft/_forever_/.keep", "");
  const std::string found = LocateWoW(wowRoots());
  ASSERT_FALSE(found.empty());
  desktop.setNextAnswer(true);
  firstRunFolderStep(*app, desktop);
  const auto questions = desktop.callsOf(FakeDesktop::Kind::Confirm);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].texts[0], "World of Warcraft was found here:\n\n" + found + "\n\nUse this folder?");
  EXPECT_EQ(app->WoW(), found);
}

}  // namespace
}  // namespace vrn
