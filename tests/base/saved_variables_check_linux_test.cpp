// The check held to the real Lua 5.1, the game's own language: its
// luaL_loadbuffer is the judge of whether a file loads.

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/saved_variables_check.h"
#include "tests/support/base/saved_variables_cases.h"
#include "tests/support/base/saved_variables_writer.h"

namespace vrn {
namespace {

using namespace std::string_view_literals;

class LuaJudge : public ::testing::Test {
 protected:
  void SetUp() override { lua_ = luaL_newstate(); }
  void TearDown() override { lua_close(lua_); }

  bool loads(std::string_view text) {
    const int status = luaL_loadbuffer(lua_, text.data(), text.size(), "file");
    lua_settop(lua_, 0);
    return status == 0;
  }

  // Whole files load, damaged ones do not; an unsure one may do either.
  void expectAgreement(std::string_view text, LuaVerdict verdict) {
    if (verdict == LuaVerdict::Whole) {
      EXPECT_TRUE(loads(text)) << "called whole: " << text;
    } else if (verdict == LuaVerdict::Damaged) {
      EXPECT_FALSE(loads(text)) << "called damaged: " << text;
    }
  }

  lua_State* lua_ = nullptr;
};

TEST_F(LuaJudge, NamedCases) {
  for (const auto& c : testing::kSavedVariablesCases) {
    SCOPED_TRACE(c.name);
    expectAgreement(c.text, c.verdict);
  }
}

// On the game's kind the verdicts are the same: a cut Lua refuses is
// damaged, one it loads is whole.
TEST_F(LuaJudge, GeneratedFilesAndEveryCut) {
  testing::SavedVariablesWriter writer(41);
  for (int file = 0; file < 150; ++file) {
    const std::string text = writer.file(3, 5, 7);
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      const std::string_view part = std::string_view(text).substr(0, cut);
      const LuaVerdict verdict = checkSavedVariables(part);
      ASSERT_EQ(verdict == LuaVerdict::Damaged, !loads(part)) << part;
      ASSERT_NE(verdict, LuaVerdict::Unsure) << part;
    }
  }
}

// Files of the game's kind with a few bytes put in, taken out or changed,
// from the bytes that matter most to the lexer and the parser.
TEST_F(LuaJudge, ChangedFiles) {
  static constexpr std::string_view kBytes = "{}[]()=,;-.\"'\\\n\r\t 0123456789eExXpP+abtrufalsnil#~<>:\0\x1b\x80"sv;
  testing::SavedVariablesWriter writer(5);
  std::mt19937 random(3);
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  for (int round = 0; round < 20000; ++round) {
    std::string text = writer.file(2, 3, 4);
    for (std::size_t change = 1 + pick(4); change > 0; --change) {
      const std::size_t at = pick(text.size() + 1);
      const char byte = kBytes[pick(kBytes.size())];
      switch (pick(3)) {
        case 0:
          text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), byte);
          break;
        case 1:
          if (at < text.size()) text.erase(at, 1);
          break;
        default:
          if (at < text.size()) text[at] = byte;
          break;
      }
    }
    expectAgreement(text, checkSavedVariables(text));
    if (HasFailure()) return;
  }
}

TEST_F(LuaJudge, LimitsOfLuasCompiler) {
  const auto nested = [](int depth, std::string_view inside) {
    return "A = " + std::string(depth, '{') + std::string(inside) + std::string(depth, '}');
  };
  EXPECT_TRUE(loads(nested(198, "1")));
  EXPECT_FALSE(loads(nested(199, "1")));
  EXPECT_TRUE(loads(nested(197, "-1")));
  EXPECT_FALSE(loads(nested(198, "-1")));
}

}  // namespace
}  // namespace vrn
