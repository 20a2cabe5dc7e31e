/*
 * Checks the ordered list of folders in which the game is looked for on Windows: those taken from
 * the registry or from the Program Files variables come before three fixed places on each drive
 * from C to Z. Each test writes its values under a private key, passes that key's prefix to
 * wowRootsFrom and compares the list by position.
 */
#include "scans/game_folder_win.h"

#include <gtest/gtest.h>

#include <random>

#include "base/wide_text_win.h"
#include "tests/support/base/sandbox.h"

namespace vrn {
namespace {

// Registry values in a key of the test's own under HKEY_CURRENT_USER.
class WowRootsWin : public ::testing::Test {
 protected:
  // The random number keeps test runs at the same time apart. The closing backslash lets a key
  // path be appended directly.
  std::wstring prefix = L"Software\\VRN-Test-" + std::to_wstring(std::random_device{}()) + L"\\";
  test::ScopedEnv x86{"ProgramFiles(x86)", "C:\\Program Files (x86)"};
  test::ScopedEnv x64{"ProgramFiles", "C:\\Program Files"};

  // Without its closing backslash the prefix names the key itself, which goes with all its
  // subkeys.
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, prefix.substr(0, prefix.size() - 1).c_str()); }

  // The ASSERT leaves only this helper, so the calling test goes on after a failed key creation.
  void setInstallPath(const wchar_t* key, const std::wstring& value, DWORD type = REG_SZ) {
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (prefix + key).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle,
                              nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and counts the closing null, so an empty text is stored as 2 bytes.
    RegSetValueExW(handle, L"InstallPath", 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
  }
};

constexpr const wchar_t* kKey64 = L"SOFTWARE\\WOW6432Node\\Blizzard Entertainment\\World of Warcraft";
constexpr const wchar_t* kKey = L"SOFTWARE\\Blizzard Entertainment\\World of Warcraft";

TEST_F(WowRootsWin, WithoutRegistryTheProgramFilesFoldersComeFirstThenEveryDrive) {
  const auto roots = wowRootsFrom(HKEY_CURRENT_USER, prefix);
  // 24 drives from C to Z with 3 folders each make the 72.
  ASSERT_EQ(roots.size(), 2u + 72u);
  EXPECT_EQ(roots[0], "C:\\Program Files (x86)\\World of Warcraft");
  EXPECT_EQ(roots[1], "C:\\Program Files\\World of Warcraft");
  EXPECT_EQ(roots[2], "C:\\World of Warcraft");
  EXPECT_EQ(roots[3], "C:\\Games\\World of Warcraft");
  EXPECT_EQ(roots[4], "C:\\Blizzard\\World of Warcraft");
  EXPECT_EQ(roots[5], "D:\\World of Warcraft");
  EXPECT_EQ(roots.back(), "Z:\\Blizzard\\World of Warcraft");
}

TEST_F(WowRootsWin, BothKeysPointingToOneInstallationListItTwice) {
  setInstallPath(kKey64, L"D:\\Games\\World of Warcraft\\_forever_\\");
  setInstallPath(kKey, L"D:\\Games\\World of Warcraft\\_forever_");
  // A missing variable and an empty one both add nothing, so the first two entries are the
  // registry's.
  test::ScopedEnv noX86("ProgramFiles(x86)", std::nullopt);
  test::ScopedEnv emptyX64("ProgramFiles", "");
  const auto roots = wowRootsFrom(HKEY_CURRENT_USER, prefix);
  ASSERT_EQ(roots.size(), 2u + 72u);
  EXPECT_EQ(roots[0], "D:\\Games\\World of Warcraft");
  EXPECT_EQ(roots[1], "D:\\Games\\World of Warcraft");
  EXPECT_EQ(roots[2], "C:\\World of Warcraft");
}

TEST_F(WowRootsWin, AnEmptyOrNonTextValueGivesNoCandidate) {
  setInstallPath(kKey64, L"");
  HKEY handle = nullptr;
  RegCreateKeyExW(HKEY_CURRENT_USER, (prefix + kKey).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr);
  const DWORD number = 5;
  RegSetValueExW(handle, L"InstallPath", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  RegCloseKey(handle);
  const auto roots = wowRootsFrom(HKEY_CURRENT_USER, prefix);
  // Neither value added an entry: the two are the Program Files folders set by the fixture.
  ASSERT_EQ(roots.size(), 2u + 72u);
  EXPECT_EQ(roots[0], "C:\\Program Files (x86)\\World of Warcraft");
}

}  // namespace
}  // namespace vrn
