#include "scans/backups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "base/paths.h"
#include "core/app.h"
#include "tests/support/sandbox.h"
#include "tests/support/time_zone.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

class Backups : public ::testing::Test {
 protected:
  test::ScopedTimeZone utc{"UTC0"};
  test::Sandbox dir;
  std::unique_ptr<App> app = NewApp("https://example.test", dir / "VRN/config.json");

  fs::path scan(const std::string& account, const std::string& name, const std::string& bytes) {
    return dir.write("game/_forever_/WTF/Account/" + account + "/SavedVariables/" + name, bytes);
  }
  std::vector<std::string> names(const std::string& account) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(app->BackupFolder() / account)) out.push_back(pathToUtf8(e.path().filename()));
    std::sort(out.begin(), out.end());
    return out;
  }
  static system_clock::time_point at(int second) {
    return system_clock::time_point{sys_days{year{2024} / 3 / 15} + hours{9} + minutes{5} + seconds{second}};
  }
};

TEST_F(Backups, NamedByLocalModificationTime) {
  EXPECT_EQ(backupName(at(30)), "Varnhold-20240315-090530.lua");
  test::ScopedTimeZone cet("CET-1");
  EXPECT_EQ(backupName(at(30)), "Varnhold-20240315-100530.lua");
}

TEST_F(Backups, EachAccountKeepsItsNewestTenAndForeignNamesTakePart) {
  const fs::path a = scan("ACCOUNT1", "Varnhold.lua", "scan a");
  const fs::path b = scan("ACCOUNT2", "Varnhold.lua", "scan b");
  fs::create_directories(app->BackupFolder() / "ACCOUNT1");
  // A foreign file that fits the pattern sorts after every dated name.
  std::ofstream(app->BackupFolder() / "ACCOUNT1/Varnhold-old.lua") << "old";
  std::ofstream(app->BackupFolder() / "ACCOUNT1/notes.txt") << "mine";
  for (int s = 0; s < 11; ++s) backup(*app, a, at(s));
  backup(*app, b, at(0));

  auto kept = names("ACCOUNT1");
  EXPECT_EQ(kept.size(), 11u);  // ten copies counted with Varnhold-old.lua, plus notes.txt
  EXPECT_EQ(kept.front(), "Varnhold-20240315-090502.lua");
  EXPECT_NE(std::find(kept.begin(), kept.end(), "Varnhold-old.lua"), kept.end());
  EXPECT_NE(std::find(kept.begin(), kept.end(), "notes.txt"), kept.end());
  EXPECT_EQ(test::readFile(app->BackupFolder() / "ACCOUNT1/Varnhold-20240315-090510.lua"), "scan a");
  EXPECT_EQ(names("ACCOUNT2"), std::vector<std::string>{"Varnhold-20240315-090500.lua"});
}

TEST_F(Backups, TheSameModificationTimeOverwritesInsteadOfAdding) {
  const fs::path a = scan("A", "Varnhold.lua", "first");
  backup(*app, a, at(1));
  scan("A", "Varnhold.lua", "second");
  backup(*app, a, at(1));
  EXPECT_EQ(names("A"), std::vector<std::string>{"Varnhold-20240315-090501.lua"});
  EXPECT_EQ(test::readFile(app->BackupFolder() / "A/Varnhold-20240315-090501.lua"), "second");
}

TEST_F(Backups, EmptyFilesAuctionatorFilesAndMissingFilesAreNotCopied) {
  backup(*app, scan("A", "Varnhold.lua", ""), at(1));
  backup(*app, scan("A", "Auctionator.lua", "data"), at(1));
  backup(*app, dir / "game/_forever_/WTF/Account/B/SavedVariables/Varnhold.lua", at(1));
  EXPECT_FALSE(fs::exists(app->BackupFolder() / "A"));
  EXPECT_FALSE(fs::exists(app->BackupFolder() / "B"));
}

TEST_F(Backups, AFolderThatCannotBeMadeIsSilentAndTheNextBackupWorks) {
  std::vector<std::string> lines;
  app->OnState = [&](const std::string& line) { lines.push_back(line); };
  dir.write("VRN/backups", "a file where the folder should be");
  const fs::path a = scan("A", "Varnhold.lua", "x");
  backup(*app, a, at(1));
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(test::readFile(dir / "VRN/backups"), "a file where the folder should be");
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(dir / "VRN")) beside.push_back(pathToUtf8(e.path().filename()));
  EXPECT_EQ(beside, std::vector<std::string>{"backups"});

  fs::remove(dir / "VRN/backups");
  backup(*app, a, at(1));
  EXPECT_EQ(names("A"), std::vector<std::string>{"Varnhold-20240315-090501.lua"});
}

}  // namespace
}  // namespace vrn
