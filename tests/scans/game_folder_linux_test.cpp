/*
 * Checks where the game is looked for under Wine on Linux, using a sandbox as the home folder. The
 * test lays out several prefixes and a registry file, reads the candidate list from wowRoots() and
 * compares its order, then lets LocateWoW() pick from that list.
 */
#include <gtest/gtest.h>

#include "base/paths.h"
#include "scans/game_folder.h"
#include "tests/support/base/sandbox.h"

namespace vrn {
namespace {

TEST(WowRootsLinux, RegistryOfEachPrefixFirstThenDefaultFolders) {
  test::Sandbox home;
  test::ScopedEnv homeEnv("HOME", pathToUtf8(home.path()));
  test::ScopedEnv prefixEnv("WINEPREFIX", std::nullopt);
  // The file is there only to make drive_c exist; Games/notaprefix gets none and must stay out of
  // the list.
  home.write(".wine/drive_c/.keep", "");
  // Each backslash is doubled in the registry text and again in the C++ literal. One path ends in
  // a backslash and the other does not; both must lose their last folder, _forever_.
  home.write(".wine/system.reg",
             "WINE REGISTRY Version 2\r\n"
             "[Software\\\\Wow6432Node\\\\Blizzard Entertainment\\\\World of Warcraft] 1700000000\r\n"
             "#time=1d9\r\n"
             "\"InstallPath\"=\"C:\\\\Program Files (x86)\\\\World of Warcraft\\\\_forever_\\\\\"\r\n"
             "\r\n"
             "[Software\\\\Blizzard Entertainment\\\\World of Warcraft] 1700000000\r\n"
             "\"InstallPath\"=\"D:\\\\WoW\\\\_forever_\"\r\n");
  home.write("Games/battlenet/drive_c/.keep", "");
  home.write("Games/notaprefix/readme", "");
  home.write(".local/share/Steam/steamapps/compatdata/2000/pfx/drive_c/.keep", "");

  const auto roots = wowRoots();
  const std::string wine = pathToUtf8(home / ".wine");
  const std::string lutris = pathToUtf8(home / "Games/battlenet");
  const std::string proton = pathToUtf8(home / ".local/share/Steam/steamapps/compatdata/2000/pfx");
  ASSERT_GE(roots.size(), 4u);
  EXPECT_EQ(roots[0], wine + "/drive_c/Program Files (x86)/World of Warcraft");
  // A drive other than C is reached through the prefix's dosdevices folder, so D:\WoW becomes
  // dosdevices/d:/WoW.
  EXPECT_EQ(roots[1], wine + "/dosdevices/d:/WoW");
  // Equal to roots[0]: a default folder is listed even when the registry has already named it.
  EXPECT_EQ(roots[2], wine + "/drive_c/Program Files (x86)/World of Warcraft");
  EXPECT_EQ(roots[3], wine + "/drive_c/Program Files/World of Warcraft");
  // Then the other prefixes' default folders, Lutris before Proton.
  const auto position = [&](const std::string& s) { return std::find(roots.begin(), roots.end(), s) - roots.begin(); };
  EXPECT_LT(position(lutris + "/drive_c/Program Files (x86)/World of Warcraft"),
            position(proton + "/drive_c/Program Files (x86)/World of Warcraft"));
  // A position equal to the size means that the path is not in the list.
  EXPECT_EQ(position(pathToUtf8(home / "Games/notaprefix/drive_c/World of Warcraft")), static_cast<long>(roots.size()));

  // The registry's folder is found when it exists.
  home.write(".wine/drive_c/Program Files (x86)/World of Warcraft/_forever_/.keep", "");
  // The list was made before this folder existed, so wowRoots() names candidates and LocateWoW()
  // does the looking on disk.
  EXPECT_EQ(LocateWoW(roots), roots[0]);
}

}  // namespace
}  // namespace vrn
