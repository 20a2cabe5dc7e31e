#include "scans/backups_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <system_error>

#include "base/files.h"
#include "base/paths.h"
#include "scans/backups.h"
#include "tests/support/base/sandbox.h"
#include "tests/support/core/app_fixture.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

class BackupsFolder : public test::AppTest {
 protected:
  void SetUp() override { useGameFolder(); }
  // A copy in the current backups folder, with the time its name holds.
  fs::path copy(const std::string& account, const std::string& name, const std::string& bytes) {
    const fs::path path = app->BackupFolder() / account / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    (void)setModificationTime(path, copyTime());
    return path;
  }
  static system_clock::time_point copyTime() {
    return system_clock::time_point{sys_days{year{2024} / 3 / 15} + hours{9}};
  }
  fs::path defaultFolder() const { return dir / "VRN/backups"; }
};

TEST_F(BackupsFolder, TheCopiesMoveWithTheFolderAndEverythingAfterUsesIt) {
  const fs::path first = copy("ACCOUNT1", "Varnhold-20240315-090000.lua", "scan one");
  copy("ACCOUNT2", "Auctionator-20240315-090000.lua", "prices");
  const fs::path chosen = dir / "Synced/VRN backups";

  const Result<BackupsMoved> moved = MoveBackups(*app, chosen);
  ASSERT_TRUE(moved.ok()) << moved.error().message();
  EXPECT_EQ(moved.value().moved, 2);
  EXPECT_EQ(moved.value().leftBehind, 0);
  EXPECT_EQ(app->BackupFolder(), chosen);
  EXPECT_EQ(test::readFile(chosen / "ACCOUNT1/Varnhold-20240315-090000.lua"), "scan one");
  EXPECT_EQ(test::readFile(chosen / "ACCOUNT2/Auctionator-20240315-090000.lua"), "prices");
  EXPECT_EQ(fileInfo(chosen / "ACCOUNT1/Varnhold-20240315-090000.lua").value().modifiedNs,
            duration_cast<nanoseconds>(copyTime().time_since_epoch()).count());
  EXPECT_FALSE(fs::exists(first));
  EXPECT_FALSE(fs::exists(defaultFolder()));
  // Saved, and what lists, restores and backs up reads the new folder.
  EXPECT_EQ(restart()->BackupFolder(), chosen);
  ASSERT_EQ(listBackups(*app).size(), 2u);
  const fs::path scan = dir.write("game/_forever_/WTF/Account/ACCOUNT1/SavedVariables/Varnhold.lua", "scan two");
  backup(*app, scan, system_clock::now());
  EXPECT_EQ(listBackups(*app).at(0).copies.size(), 2u);

  // Choosing the folder beside the settings again is no choice at all.
  ASSERT_TRUE(MoveBackups(*app, defaultFolder()).ok());
  EXPECT_EQ(config().Backups, "");
  EXPECT_EQ(test::readFile(defaultFolder() / "ACCOUNT1/Varnhold-20240315-090000.lua"), "scan one");
}

TEST_F(BackupsFolder, AFolderThatCannotTakeTheCopiesIsRefusedAndNothingChanges) {
  const fs::path kept = copy("ACCOUNT1", "Varnhold-20240315-090000.lua", "scan one");
  dir.write("a file", "not a folder");
  const struct {
    fs::path chosen;
    const char* error;  // empty: any reason the system gives
  } cases[] = {
      {dir / "a file/backups", ""},
      {defaultFolder(), "that is the backups folder already"},
      {defaultFolder() / "ACCOUNT1", "the folder lies inside the backups folder"},
      {defaultFolder() / "." / "new", "the folder lies inside the backups folder"},
      {dir / "VRN", "the folder holds the program's settings"},
      {dir.path(), "the folder holds the program's settings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(pathToUtf8(c.chosen));
    const Result<BackupsMoved> moved = MoveBackups(*app, c.chosen);
    ASSERT_FALSE(moved.ok());
    if (*c.error) {
      EXPECT_EQ(moved.error().message(), c.error);
    }
    EXPECT_FALSE(moved.error().message().empty());
    EXPECT_EQ(app->BackupFolder(), defaultFolder());
    EXPECT_EQ(test::readFile(kept), "scan one");
  }
  EXPECT_FALSE(fs::exists(dir / "VRN/config.json")) << "nothing saved";
}

// The new folder may hold copies already (a synced folder from another
// computer): the same bytes under the same name count as moved, other bytes
// are never overwritten and stay in the old folder.
TEST_F(BackupsFolder, ACopyOfTheSameNameWithOtherBytesIsNeverOverwritten) {
  copy("ACCOUNT1", "Varnhold-20240315-090000.lua", "same");
  const fs::path differs = copy("ACCOUNT1", "Varnhold-20240315-100000.lua", "ours");
  const fs::path chosen = dir / "Synced";
  dir.write("Synced/ACCOUNT1/Varnhold-20240315-090000.lua", "same");
  dir.write("Synced/ACCOUNT1/Varnhold-20240315-100000.lua", "theirs");

  const Result<BackupsMoved> moved = MoveBackups(*app, chosen);
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved.value().moved, 1);
  EXPECT_EQ(moved.value().leftBehind, 1);
  EXPECT_EQ(test::readFile(chosen / "ACCOUNT1/Varnhold-20240315-100000.lua"), "theirs");
  EXPECT_EQ(test::readFile(differs), "ours");
  EXPECT_EQ(movedLine(chosen, defaultFolder(), moved.value()),
            "Backups folder is now " + pathToUtf8(chosen) + " - 1 copy stayed in " + pathToUtf8(defaultFolder()) +
                ": the new folder holds other copies of that name");
}

// A chosen folder is often one that holds other things (Documents, a synced
// folder): moving away from it takes the program's copies only.
TEST_F(BackupsFolder, OnlyTheProgramsOwnCopiesMoveAndThePlayersFilesStay) {
  const fs::path documents = dir / "Documents";
  ASSERT_TRUE(MoveBackups(*app, documents).ok());
  copy("ACCOUNT1", "Varnhold-20240315-090000.lua", "scan");
  const fs::path taxes = dir.write("Documents/Taxes/2026.pdf", "the player's");
  const fs::path note = dir.write("Documents/ACCOUNT1/notes.txt", "the player's too");

  const Result<BackupsMoved> moved = MoveBackups(*app, dir / "Synced");
  ASSERT_TRUE(moved.ok()) << moved.error().message();
  EXPECT_EQ(moved.value().moved, 1);
  EXPECT_EQ(test::readFile(dir / "Synced/ACCOUNT1/Varnhold-20240315-090000.lua"), "scan");
  EXPECT_EQ(test::readFile(taxes), "the player's");
  EXPECT_EQ(test::readFile(note), "the player's too");
  EXPECT_FALSE(fs::exists(dir / "Synced/Taxes"));
}

// The new folder may reach the old copies by another way (a link to an
// account's folder): they are already there, and nothing is removed.
TEST_F(BackupsFolder, CopiesTheNewFolderReachesByALinkAreKept) {
  const fs::path kept = copy("ACCOUNT1", "Varnhold-20240315-090000.lua", "scan");
  fs::create_directories(dir / "Synced");
  std::error_code ec;
  fs::create_directory_symlink(defaultFolder() / "ACCOUNT1", dir / "Synced/ACCOUNT1", ec);
  if (ec) GTEST_SKIP() << "no folder links here: " << ec.message();

  const Result<BackupsMoved> moved = MoveBackups(*app, dir / "Synced");
  ASSERT_TRUE(moved.ok()) << moved.error().message();
  EXPECT_EQ(test::readFile(kept), "scan");
  EXPECT_EQ(test::readFile(dir / "Synced/ACCOUNT1/Varnhold-20240315-090000.lua"), "scan");
}

// A choice that cannot be saved would leave the next start looking in the
// old folder, emptied: the move is undone and says why.
TEST_F(BackupsFolder, AChoiceThatCannotBeSavedLeavesTheBackupsWhereTheyWere) {
  const fs::path kept = copy("ACCOUNT1", "Varnhold-20240315-090000.lua", "scan");
  fs::create_directories(dir / "VRN/config.json/in the way");  // a folder where the file goes

  const Result<BackupsMoved> moved = MoveBackups(*app, dir / "Synced");
  ASSERT_FALSE(moved.ok());
  EXPECT_TRUE(moved.error().message().starts_with("the choice could not be saved: ")) << moved.error().message();
  EXPECT_EQ(app->BackupFolder(), defaultFolder());
  EXPECT_EQ(test::readFile(kept), "scan");
  EXPECT_FALSE(fs::exists(dir / "Synced/ACCOUNT1/Varnhold-20240315-090000.lua"));
}

}  // namespace
}  // namespace vrn
