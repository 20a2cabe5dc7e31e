// Windows spells one folder many ways: none of them is taken for another
// folder, so a move never removes the copies it would take along.
#include <gtest/gtest.h>

#include <cwctype>

#include "base/paths.h"
#include "scans/backups_folder.h"
#include "tests/support/base/sandbox.h"
#include "tests/support/core/app_fixture.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;

TEST(BackupsFolderWindows, TheBackupsFolderInOtherLettersIsTheSameFolder) {
  test::AppFixture fixture;
  const fs::path copy = fixture.dir.write("VRN/backups/ACCOUNT1/Varnhold-20240315-090000.lua", "scan");
  std::wstring upper = fixture.app->BackupFolder().wstring();
  for (wchar_t& c : upper) c = towupper(c);

  const Result<BackupsMoved> moved = MoveBackups(*fixture.app, fs::path(upper));
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().message(), "that is the backups folder already");
  EXPECT_EQ(test::readFile(copy), "scan");
}

}  // namespace
}  // namespace vrn
