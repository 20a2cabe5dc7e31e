/*
 * Checks how raw system facts become a readable name, from os-release text and from Windows
 * version numbers. The input is given directly, so the results do not depend on the machine that
 * runs the tests.
 */
#include "base/system_info.h"

#include <gtest/gtest.h>

#include <string>

namespace vrn {
namespace {

TEST(OsReleaseName, TakesThePrettyNameElseTheNameAndVersion) {
  struct Case {
    const char* what;
    const char* text;
    const char* name;
  };
  // An empty PRETTY_NAME counts as a missing one. The fallback joins NAME and VERSION with a
  // space, or gives NAME alone when there is no version.
  const Case cases[] = {
      {"Debian", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"single quotes", "PRETTY_NAME='SteamOS'\n", "SteamOS"},
      {"no quotes, a comment, spaces", "# a comment\n  PRETTY_NAME=Arch\\ Linux  \n", "Arch Linux"},
      {"escapes in double quotes", "PRETTY_NAME=\"Fedora \\\"Forty\\\" \\$1\"", "Fedora \"Forty\" $1"},
      {"without PRETTY_NAME", "NAME=Fedora Linux\nVERSION=\"41 (Workstation Edition)\"\n",
       "Fedora Linux 41 (Workstation Edition)"},
      {"an empty PRETTY_NAME", "PRETTY_NAME=\"\"\nNAME=Gentoo\n", "Gentoo"},
      {"Windows line ends", "PRETTY_NAME=\"Ubuntu 24.04 LTS\"\r\n", "Ubuntu 24.04 LTS"},
      {"nothing known", "ID=debian\nnot a line\n", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(osReleaseName(c.text), c.name) << c.what;
}

// Windows 11 still calls itself 10.0, so only the build tells them apart: 19045 is 10 and 22631 is
// 11.
TEST(WindowsName, TellsWindowsElevenByItsBuild) {
  EXPECT_EQ(windowsName(10, 0, 19045), "Windows 10 (10.0.19045)");
  EXPECT_EQ(windowsName(10, 0, 22631), "Windows 11 (10.0.22631)");
  EXPECT_EQ(windowsName(6, 1, 7601), "Windows 6.1.7601");
}

}  // namespace
}  // namespace vrn
