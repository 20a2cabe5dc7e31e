/*
 * Checks how saved-variables files are copied into per-account backup folders, how old copies are
 * pruned, and how a copy is listed and put back. The tests write a file into a sandboxed game
 * folder, call backup with a chosen modification time, and then compare names, bytes and times on
 * disk. Restoring goes in two steps: planRestore turns an "account/copy" argument into a plan or
 * an error, and restoreBackup carries the plan out. The expected names hold local times, so the
 * fixture pins the time zone, and the restore fixture builds its starting files on top of it.
 */
#include "scans/backups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <system_error>

#include "base/files.h"
#include "base/paths.h"
#include "tests/support/base/sandbox.h"
#include "tests/support/base/time_zone.h"
#include "tests/support/core/app_fixture.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

class Backups : public test::AppTest {
 protected:
  // Copy names hold local time, so without a fixed zone the expected names would change with the
  // machine the tests run on.
  test::ScopedTimeZone utc{"UTC0"};

  // Writes the file where the game keeps it for that account and returns its path. Calling it
  // again with the same account and name replaces the bytes, which is how the tests make a new
  // version.
  fs::path scan(const std::string& account, const std::string& name, const std::string& bytes) {
    return dir.write("game/_forever_/WTF/Account/" + account + "/SavedVariables/" + name, bytes);
  }
  // Lists every entry in the account's backup folder, foreign files included. The folder must
  // exist, as the iterator throws otherwise. Directory order is unspecified, so the names are
  // sorted; the order is by bytes, which puts "Varnhold-..." before "notes.txt".
  std::vector<std::string> names(const std::string& account) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(app->BackupFolder() / account))
      out.push_back(pathToUtf8(e.path().filename()));
    std::sort(out.begin(), out.end());
    return out;
  }
  // A moment on 15 March 2024 at 09:05 UTC plus the given seconds: at(30) is 09:05:30, which a
  // name spells 090530.
  static system_clock::time_point at(int second) {
    return system_clock::time_point{sys_days{year{2024} / 3 / 15} + hours{9} + minutes{5} + seconds{second}};
  }
};

TEST_F(Backups, NamedByLocalModificationTime) {
  EXPECT_EQ(backupName("Varnhold", at(30)), "Varnhold-20240315-090530.lua");
  // POSIX zone strings count westwards, so "CET-1" is one hour ahead of UTC: 09:05:30 becomes
  // 10:05:30 in the name.
  test::ScopedTimeZone cet("CET-1");
  EXPECT_EQ(backupName("Auctionator", at(30)), "Auctionator-20240315-100530.lua");
}

TEST_F(Backups, EachAccountKeepsItsNewestTenAndForeignNamesTakePart) {
  const fs::path a = scan("ACCOUNT1", "Varnhold.lua", "A = 'scan a'");
  const fs::path b = scan("ACCOUNT2", "Varnhold.lua", "B = 'scan b'");
  fs::create_directories(app->BackupFolder() / "ACCOUNT1");
  // A foreign file that fits the pattern sorts after every dated name.
  std::ofstream(app->BackupFolder() / "ACCOUNT1/Varnhold-old.lua") << "old";
  std::ofstream(app->BackupFolder() / "ACCOUNT1/notes.txt") << "mine";
  // Seconds 0 to 10 give eleven dated copies; with Varnhold-old.lua, twelve names fit the pattern,
  // two more than are kept.
  for (int s = 0; s < 11; ++s) backup(*app, a, at(s));
  backup(*app, b, at(0));

  auto kept = names("ACCOUNT1");
  EXPECT_EQ(kept.size(), 11u);  // ten copies counted with Varnhold-old.lua, plus notes.txt
  // The foreign name sorts last and so takes one of the ten places. Nine dated copies remain,
  // seconds 02 to 10, and 00 and 01 are gone.
  EXPECT_EQ(kept.front(), "Varnhold-20240315-090502.lua");
  EXPECT_NE(std::find(kept.begin(), kept.end(), "Varnhold-old.lua"), kept.end());
  EXPECT_NE(std::find(kept.begin(), kept.end(), "notes.txt"), kept.end());
  EXPECT_EQ(test::readFile(app->BackupFolder() / "ACCOUNT1/Varnhold-20240315-090510.lua"), "A = 'scan a'");
  // Pruning one account's folder must not touch another's, and the same scan name in two accounts
  // must not collide.
  EXPECT_EQ(names("ACCOUNT2"), std::vector<std::string>{"Varnhold-20240315-090500.lua"});
}

TEST_F(Backups, TheSameModificationTimeOverwritesInsteadOfAdding) {
  const fs::path a = scan("A", "Varnhold.lua", "A = 'first'");
  backup(*app, a, at(1));
  // New bytes with the old time give the same name, so the second backup has to replace the first
  // copy's contents rather than leave them stale.
  scan("A", "Varnhold.lua", "A = 'second'");
  backup(*app, a, at(1));
  EXPECT_EQ(names("A"), std::vector<std::string>{"Varnhold-20240315-090501.lua"});
  EXPECT_EQ(test::readFile(app->BackupFolder() / "A/Varnhold-20240315-090501.lua"), "A = 'second'");
}

TEST_F(Backups, EmptyFilesOtherFilesAndMissingFilesAreNotCopied) {
  backup(*app, scan("A", "Varnhold.lua", ""), at(1));
  backup(*app, scan("A", "Auctionator.lua", ""), at(1));
  backup(*app, scan("A", "Blizzard_Auction.lua", "data"), at(1));
  // Nothing was ever written at this path, so the source itself is missing.
  backup(*app, dir / "game/_forever_/WTF/Account/B/SavedVariables/Varnhold.lua", at(1));
  // Even the account folder is absent: a refused source leaves no empty folder behind.
  EXPECT_FALSE(fs::exists(app->BackupFolder() / "A"));
  EXPECT_FALSE(fs::exists(app->BackupFolder() / "B"));
}

// The price history in the Auctionator file is as precious as the addon's
// own: its copies carry their own prefix, and each addon keeps its own ten.
TEST_F(Backups, AuctionatorCopiesKeepTheirOwnTenBesideVarnholdsAndTheTimeTheyAreNamedBy) {
  const fs::path varnhold = scan("A", "Varnhold.lua", "A = 'v'");
  const fs::path auctionator = scan("A", "Auctionator.lua", "A = 'prices'");
  for (int s = 0; s < 3; ++s) backup(*app, varnhold, at(s));
  // Twelve copies, seconds 00 to 11, are two over the limit, so 02 is the oldest left. The three
  // Varnhold copies neither count towards that limit nor get pruned by it.
  for (int s = 0; s < 12; ++s) backup(*app, auctionator, at(s));
  const auto kept = names("A");
  EXPECT_EQ(std::count_if(kept.begin(), kept.end(), [](const std::string& n) { return n.starts_with("Varnhold-"); }),
            3);
  EXPECT_EQ(std::count_if(kept.begin(), kept.end(), [](const std::string& n) { return n.starts_with("Auctionator-"); }),
            10);
  EXPECT_EQ(kept.front(), "Auctionator-20240315-090502.lua");
  EXPECT_EQ(test::readFile(app->BackupFolder() / "A/Auctionator-20240315-090511.lua"), "A = 'prices'");
  // The copy carries the modification time it is named by, not the moment it was made.
  EXPECT_EQ(fileInfo(app->BackupFolder() / "A/Auctionator-20240315-090511.lua").value().modifiedNs,
            duration_cast<nanoseconds>(at(11).time_since_epoch()).count());
}

TEST_F(Backups, AFolderThatCannotBeMadeIsSilentAndTheNextBackupWorks) {
  // A regular file takes the place of the backups folder, so no account folder can be created
  // beneath it.
  dir.write("VRN/backups", "a file where the folder should be");
  const fs::path a = scan("A", "Varnhold.lua", "A = 'x'");
  backup(*app, a, at(1));
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(test::readFile(dir / "VRN/backups"), "a file where the folder should be");
  // Looks beside the blocked path too, so that a leftover temporary file would show up.
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(dir / "VRN")) beside.push_back(pathToUtf8(e.path().filename()));
  EXPECT_EQ(beside, std::vector<std::string>{"backups"});

  // With the obstacle gone, the same call must succeed without a restart: the failure may not be
  // remembered.
  fs::remove(dir / "VRN/backups");
  backup(*app, a, at(1));
  EXPECT_EQ(names("A"), std::vector<std::string>{"Varnhold-20240315-090501.lua"});
}

// Restoring: the fixture's game account A has a current Varnhold file, last
// written at 09:05:40, and one copy of older bytes from 09:05:01.
class Restore : public Backups {
 protected:
  const std::string game = pathToUtf8(dir / "game");
  // This initialiser writes the file as well as naming it, so it relies on the base fixture's
  // sandbox being ready before it runs.
  const fs::path current = scan("A", "Varnhold.lua", "A = 'older bytes'");
  const std::string copyName = "Varnhold-20240315-090501.lua";

  // The order matters. The older bytes are copied first and only then overwritten, and the time is
  // set last because writing the file changes it.
  void SetUp() override {
    backup(*app, current, at(1));
    dir.write("game/_forever_/WTF/Account/A/SavedVariables/Varnhold.lua", "current bytes");
    test::setModificationTime(current, at(40));
  }
  std::int64_t modifiedNs(const fs::path& file) { return fileInfo(file).value().modifiedNs; }
  static std::int64_t ns(system_clock::time_point t) {
    return duration_cast<nanoseconds>(t.time_since_epoch()).count();
  }
  // Runs both steps and returns whichever error comes first, so a test sees a refusal by the plan
  // and a failure of the restore in the same way.
  Status restore(const std::string& argument) {
    const auto plan = planRestore(*app, game, argument);
    if (!plan.ok()) return plan.error();
    return restoreBackup(plan.value());
  }
};

TEST_F(Restore, TheCopyComesBackWithItsTimeAndTheCurrentFileIsKeptSoTheRestoreCanBeUndone) {
  const auto plan = planRestore(*app, game, "A/" + copyName);
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  EXPECT_EQ(restoredLine(plan.value()), "Restored the copy of 15 March 09:05 for A");
  ASSERT_TRUE(restoreBackup(plan.value()).ok());
  EXPECT_EQ(test::readFile(current), "A = 'older bytes'");
  // The time comes back with the bytes: 09:05:01 rather than the time of the restore.
  EXPECT_EQ(modifiedNs(current), ns(at(1)));
  // The replaced file is kept under its own modification time, 09:05:40, so the restore can be
  // undone by naming this copy.
  const fs::path kept = app->BackupFolder() / "A/Varnhold-20240315-090540.lua";
  EXPECT_EQ(test::readFile(kept), "current bytes");
  EXPECT_EQ(names("A"), (std::vector<std::string>{copyName, "Varnhold-20240315-090540.lua"}));

  // Undone: the kept copy goes back; the file it replaces matches its
  // existing copy byte for byte, so nothing new is kept.
  ASSERT_TRUE(restore("A/Varnhold-20240315-090540.lua").ok());
  EXPECT_EQ(test::readFile(current), "current bytes");
  EXPECT_EQ(modifiedNs(current), ns(at(40)));
  EXPECT_EQ(names("A").size(), 2u);
}

TEST_F(Restore, AnAuctionatorCopyAndAFileTheGameLostComeBackToo) {
  const fs::path prices = scan("A", "Auctionator.lua", "A = 'price history'");
  backup(*app, prices, at(7));
  // With the game's file gone there is nothing to keep first, and the restore must still create
  // it.
  fs::remove(prices);
  ASSERT_TRUE(restore("A/Auctionator-20240315-090507.lua").ok());
  EXPECT_EQ(test::readFile(prices), "A = 'price history'");
  EXPECT_EQ(test::readFile(current), "current bytes");
}

// Keeping the current file never overwrites a copy of other bytes, and
// restoring when even ten copies exist prunes none of them.
TEST_F(Restore, NothingIsLostWhenTheCurrentFilesNameIsTakenOrTheFolderIsFull) {
  // The current file was written at 09:05:40, so this is the very name it would be kept under,
  // already holding other bytes.
  dir.write("VRN/backups/A/Varnhold-20240315-090540.lua", "another copy");
  const auto refused = restore("A/" + copyName);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "a copy with the current file's time already holds other bytes");
  EXPECT_EQ(test::readFile(current), "current bytes");
  EXPECT_EQ(test::readFile(app->BackupFolder() / "A/Varnhold-20240315-090540.lua"), "another copy");

  fs::remove(app->BackupFolder() / "A/Varnhold-20240315-090540.lua");
  // Seconds 2 to 10 add nine files to the one from SetUp, making ten. The restore then keeps the
  // current file as an eleventh, and none is dropped for it.
  for (int s = 2; s < 11; ++s) backup(*app, current, at(s));
  ASSERT_TRUE(restore("A/" + copyName).ok());
  EXPECT_EQ(names("A").size(), 11u);
}

TEST_F(Restore, AnythingButAnAccountAndOneOfItsCopiesIsRefusedAndWritesNothing) {
  // Having copies is not enough: the game folder has no account B, so its copies cannot be
  // restored.
  dir.write("VRN/backups/B/" + copyName, "an account the game does not have");
  dir.write("VRN/backups/A/Varnhold-old.lua", "foreign");
  dir.write("VRN/backups/A/notes.txt", "mine");
  dir.write("outside/Varnhold-20240315-090509.lua", "outside");
  // The result is not checked because the case holds either way: if links cannot be made here, the
  // name does not exist and the answer is still "no such copy".
  std::error_code linked;
  fs::create_symlink(dir / "outside/Varnhold-20240315-090509.lua", dir / "VRN/backups/A/Varnhold-20240315-090509.lua",
                     linked);
  // The expected errors show that the account ends at the first slash: "../A/..." fails on the
  // account, while "A/../A/..." passes it and fails on the name. Near misses of the name pattern
  // are refused as well, such as a month 13, a seven-digit time or a lower-case prefix. The
  // explicit length of 2 keeps the NUL byte in the account name, which would otherwise end the
  // string.
  const struct {
    std::string argument;
    std::string error;
  } cases[] = {
      {"", "name a game account and one of its copies"},
      {copyName, "name a game account and one of its copies"},
      {"/" + copyName, "no such game account"},
      {"B/" + copyName, "no such game account"},
      {"../A/" + copyName, "no such game account"},
      {"./" + copyName, "no such game account"},
      {"A\\..\\A/" + copyName, "no such game account"},
      {std::string("A\0", 2) + "/" + copyName, "no such game account"},
      {"A/../A/" + copyName, "not the name of a copy"},
      {"A/" + copyName + "/x", "not the name of a copy"},
      {"A/..", "not the name of a copy"},
      {"A/Varnhold.lua", "not the name of a copy"},
      {"A/Varnhold-old.lua", "not the name of a copy"},
      {"A/notes.txt", "not the name of a copy"},
      {"A/varnhold-20240315-090501.lua", "not the name of a copy"},
      {"A/Varnhold-20240315-0905010.lua", "not the name of a copy"},
      {"A/Varnhold-20241315-090501.lua", "not the name of a copy"},
      {"A/Varnhold-20240315-090502.lua", "no such copy"},
      {"A/Varnhold-20240315-090509.lua", "no such copy"},  // a link out of the folder
  };
  // A snapshot of the whole sandbox: each path, with its contents for regular files. Comparing two
  // of them shows a file that was added, removed or changed, but not a changed modification time.
  const auto everything = [&] {
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      files.push_back(pathToUtf8(e.path()) + (e.is_regular_file() ? "=" + test::readFile(e.path()) : ""));
    }
    std::sort(files.begin(), files.end());
    return files;
  };
  const auto before = everything();
  for (const auto& c : cases) {
    const auto plan = planRestore(*app, game, c.argument);
    ASSERT_FALSE(plan.ok()) << c.argument;
    EXPECT_EQ(plan.error().message(), c.error) << c.argument;
  }
  // The argument is valid here, so the missing game folder alone causes the refusal.
  EXPECT_EQ(planRestore(*app, "", "A/" + copyName).error().message(), "no game folder is set");
  EXPECT_EQ(everything(), before);
}

TEST_F(Restore, TheCardListsEachAccountsCopiesNewestFirstWithTheirSizes) {
  backup(*app, scan("A", "Auctionator.lua", "A = 12345"), at(3));
  backup(*app, scan("C", "Varnhold.lua", "C = 1"), at(2));
  dir.write("VRN/backups/A/Varnhold-old.lua", "foreign");
  // An account folder without copies must add no line to the list.
  fs::create_directories(app->BackupFolder() / "Empty");
  std::vector<std::string> shown;
  for (const AccountBackups& account : listBackups(*app)) {
    for (const BackupCopy& copy : account.copies) {
      // Seconds are printed without padding, so 09:05:03 appears as "09:05:3". Sizes are in bytes:
      // "A = 12345" is 9 and "A = 'older bytes'" is 17.
      shown.push_back(account.account + " " + copy.name + " " + copy.scanFile + " " + std::to_string(copy.size) + " " +
                      hourMinute(copy.taken) + ":" + std::to_string(copy.taken.second));
    }
  }
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "A Auctionator-20240315-090503.lua Auctionator.lua 9 09:05:3",
                       "A Varnhold-20240315-090501.lua Varnhold.lua 17 09:05:1",
                       "C Varnhold-20240315-090502.lua Varnhold.lua 5 09:05:2",
                   }));
}

}  // namespace
}  // namespace vrn

namespace vrn {
namespace {

// Damaged versions are kept under a name of their own: they never count
// among the ten whole copies, so a run of them cannot prune away the last
// whole one; they are pruned to ten of their own.
TEST_F(Backups, DamagedCopiesNeverCountAmongTheTenWholeOnes) {
  const fs::path a = scan("A", "Varnhold.lua", "A = {1}");
  for (int s = 0; s < 10; ++s) EXPECT_EQ(backup(*app, a, at(s)).verdict, LuaVerdict::Whole);
  // The brace is never closed, as in a file cut off while being written, so the verdict turns to
  // Damaged.
  scan("A", "Varnhold.lua", "A = {1");
  // Twelve damaged versions, seconds 10 to 21, are enough to push out all ten whole ones if the
  // two kinds shared a limit. The last whole copy must stay 090509 throughout.
  for (int s = 10; s < 22; ++s) {
    const KeptScan kept = backup(*app, a, at(s));
    EXPECT_EQ(kept.verdict, LuaVerdict::Damaged);
    EXPECT_FALSE(kept.keptBefore);
    ASSERT_TRUE(kept.lastWhole);
    EXPECT_EQ(kept.lastWhole->name, "Varnhold-20240315-090509.lua");
  }
  EXPECT_TRUE(backup(*app, a, at(21)).keptBefore) << "the same version is not copied again";
  const auto kept = names("A");
  EXPECT_EQ(std::count_if(kept.begin(), kept.end(), [](const std::string& n) { return n.ends_with(".lua"); }), 10);
  EXPECT_EQ(kept.front(), "Varnhold-20240315-090500.lua");
  EXPECT_EQ(std::count_if(kept.begin(), kept.end(), [](const std::string& n) { return n.ends_with(".damaged"); }), 10);
  // The suffix follows ".lua", so a damaged copy does not end in ".lua" and the two kinds can be
  // counted apart.
  EXPECT_EQ(kept.back(), "Varnhold-20240315-090521.lua.damaged");
  EXPECT_EQ(test::readFile(app->BackupFolder() / "A/Varnhold-20240315-090521.lua.damaged"), "A = {1");

  // The next whole version prunes only among the whole copies.
  scan("A", "Varnhold.lua", "A = {1, 2}");
  backup(*app, a, at(30));
  const auto after = names("A");
  // The eleventh whole copy pushes out 090500, so 090501 is now the oldest. Ten whole and ten
  // damaged copies make 20.
  EXPECT_EQ(after.front(), "Varnhold-20240315-090501.lua");
  EXPECT_EQ(after.size(), 20u);
}

// The card lists damaged copies beside the others and marks the one that
// holds what the game folder's file holds now.
TEST_F(Backups, TheListMarksDamagedCopiesAndTheCopyInTheGameNow) {
  // The list can mark the copy in the game only if the app knows which game folder to compare
  // with.
  setGameFolder(dir / "game");
  const fs::path a = scan("A", "Varnhold.lua", "A = 1");
  backup(*app, a, at(1));
  scan("A", "Varnhold.lua", "A = '");
  backup(*app, a, at(2));
  // Writing the file gave it the present time; this sets it back to the time the damaged copy is
  // named by, so file and copy agree in both time and bytes.
  test::setModificationTime(a, at(2));
  std::vector<std::string> shown;
  for (const AccountBackups& account : listBackups(*app)) {
    for (const BackupCopy& copy : account.copies) {
      shown.push_back(copy.name + (copy.damaged ? " damaged" : "") + (copy.inGame ? " in the game" : ""));
    }
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"Varnhold-20240315-090502.lua.damaged damaged in the game",
                                             "Varnhold-20240315-090501.lua"}));
  // Damaged copies are listed but cannot be restored: planRestore does not accept their names.
  EXPECT_EQ(planRestore(*app, pathToUtf8(dir / "game"), "A/Varnhold-20240315-090502.lua.damaged").error().message(),
            "not the name of a copy");
}

}  // namespace
}  // namespace vrn
