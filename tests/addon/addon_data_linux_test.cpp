// The Lua files the program writes itself must load in the game whatever the
// service calls the account. Checked with the compiler and interpreter of the
// game's own Lua, 5.1 (package lua5.1; 5.4 takes syntax that 5.1 refuses),
// which only the native build has at hand.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "addon/addon_data.h"
#include "base/paths.h"
#include "tests/support/base/sandbox.h"
#include "tests/support/core/app_fixture.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;

int run(const std::string& command) { return std::system((command + " 2>&1").c_str()); }

TEST(CompanionNote, ParsesAsLuaForHostileIdentities) {
  ASSERT_EQ(run("luac5.1 -v >/dev/null"), 0) << "luac5.1 is missing: run scripts/setup (package lua5.1)";
  test::AppFixture fixture;
  const test::Sandbox& dir = fixture.dir;
  const fs::path addon = dir / "addon";
  fs::create_directories(addon);
  fixture.connect("k1");
  // Each identity and what the addon then reads as the account.
  const std::pair<std::string, std::string> cases[] = {
      {"Ann \"the\" Bold", "Ann the Bold"},
      {"back\\slash\\", "backslash"},
      {"carriage\rreturn\r", "carriage return "},
      {"line\nfeed\r\n", "line feed  "},
      {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
      {"]] --[[ \"); os.exit(1) --", "]] --[[ ); os.exit(1) --"},
      {"\xff\xfe latin-1 j\xf6rg \xc3", "\xff\xfe latin-1 j\xf6rg \xc3"},
      {"\\\"\r\n\\", "  "},
  };
  const std::string note = pathToUtf8(addon / "Companion.lua");
  const std::string account = pathToUtf8(dir / "account");
  // Loads the note as the game does, with the addon's table as the second
  // value, and writes out the account it got.
  const std::string loader = pathToUtf8(dir.write("loader.lua",
                                                  "local b = {} loadfile(arg[1])(nil, b) "
                                                  "local f = io.open(arg[2], 'wb') "
                                                  "f:write(b.companion.account) f:close()"));
  for (const auto& [identity, shown] : cases) {
    fixture.setIdentity(identity);
    leaveNote(*fixture.app, addon);
    EXPECT_EQ(run("luac5.1 -p -- '" + note + "'"), 0) << test::readFile(addon / "Companion.lua");
    ASSERT_EQ(run("lua5.1 '" + loader + "' '" + note + "' '" + account + "'"), 0);
    EXPECT_EQ(test::readFile(dir / "account"), shown);
  }
}

}  // namespace
}  // namespace vrn
