#include "addon/addon_install.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/paths.h"
#include "tests/support/base/sandbox.h"

namespace vrn {
namespace {

using namespace std::chrono_literals;

TEST(InstalledAddon, ReadsTheFirstVersionLine) {
  // White space after the colon may run across line breaks, so "## Version:\n1.9 beta" takes 1.9
  // from the next line.
  const std::pair<const char*, const char*> cases[] = {
      {"## Interface: 11500\r\n## Version: 2.1.0\r\n## Title: Varnhold\r\n", "2.1.0"},
      {"## Version:\n1.9 beta\n", "1.9"},
      {"## version: 2.0\n", ""},
      {"# Version: 2.0\n", ""},
      {"## Title: x\n  ## Version: 3\n## Version:   4.0.1 trailing\n## Version: 5\n", "4.0.1"},
      {"", ""},
  };
  for (const auto& [toc, version] : cases) {
    test::Sandbox game;
    game.write("_forever_/Interface/AddOns/Varnhold/Varnhold.toc", toc);
    EXPECT_EQ(InstalledAddon(pathToUtf8(game.path())), version) << toc;
  }
  // Long runs, which a recursive regular expression engine would take one
  // stack frame per character for.
  const std::string longWord(300000, 'a');
  const std::pair<std::string, std::string> longCases[] = {
      {"## Version: " + longWord + "\n", longWord},
      {"## Version:" + std::string(300000, '\n') + "5.0", "5.0"},
      {std::string(300000, 'x') + "\n## Version: 6", "6"},
  };
  for (const auto& [toc, version] : longCases) {
    test::Sandbox game;
    game.write("_forever_/Interface/AddOns/Varnhold/Varnhold.toc", toc);
    EXPECT_TRUE(InstalledAddon(pathToUtf8(game.path())) == version) << toc.substr(0, 20);
  }
  test::Sandbox empty;
  EXPECT_EQ(InstalledAddon(pathToUtf8(empty.path())), "");
  EXPECT_EQ(InstalledAddon(""), "");
}

// The menu asks after every job: the file is read again only when its size or
// time changed, so a rewrite that keeps both is not seen, while any other
// change, and the file's removal, is.
TEST(InstalledAddon, ReadsTheFileAgainOnlyWhenItChanged) {
  test::Sandbox game;
  const std::string folder = pathToUtf8(game.path());
  // Whole seconds, which every file system keeps exactly.
  const auto time = std::chrono::system_clock::time_point{std::chrono::sys_days{std::chrono::year{2024} / 3 / 15}};
  const auto write = [&](const std::string& text, std::chrono::seconds later) {
    const auto toc = game.write("_forever_/Interface/AddOns/Varnhold/Varnhold.toc", text);
    ASSERT_TRUE(setModificationTime(toc, time + later).ok());
  };
  write("## Version: 1.4.0\n", 0s);
  EXPECT_EQ(InstalledAddon(folder), "1.4.0");
  write("## Version: 1.5.0\n", 0s);
  EXPECT_EQ(InstalledAddon(folder), "1.4.0") << "same size and time: not read again";
  write("## Version: 1.5.0\n", 1s);
  EXPECT_EQ(InstalledAddon(folder), "1.5.0");
  write("## Version: 1.50\n", 1s);
  EXPECT_EQ(InstalledAddon(folder), "1.50") << "another size, the same time";
  std::filesystem::remove(game / "_forever_/Interface/AddOns/Varnhold/Varnhold.toc");
  EXPECT_EQ(InstalledAddon(folder), "");
}

}  // namespace
}  // namespace vrn
