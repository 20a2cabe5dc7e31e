#include "base/files.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/sandbox.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;

TEST(ListFolder, NamesEveryEntryWithItsKindFromTheListing) {
  test::Sandbox dir;
  dir.write("accounts/ACCOUNT1/SavedVariables/Varnhold.lua", "1");
  dir.write("accounts/notes.txt", "not an account");
  fs::create_directories(dir / "accounts/ÄCCOUNT2");

  std::vector<FolderEntry> entries = listFolder(dir / "accounts");
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, fs::path("ACCOUNT1"));
  EXPECT_TRUE(entries[0].isFolder);
  EXPECT_EQ(entries[1].name, fs::path("notes.txt"));
  EXPECT_FALSE(entries[1].isFolder);
  EXPECT_EQ(entries[2].name, fs::path(u8"ÄCCOUNT2"));
  EXPECT_TRUE(entries[2].isFolder);

  EXPECT_TRUE(listFolder(dir / "missing").empty());
  EXPECT_TRUE(listFolder(dir / "accounts/notes.txt").empty());
}

}  // namespace
}  // namespace vrn
