#include "base/saved_variables_check.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/base/saved_variables_cases.h"
#include "tests/support/base/saved_variables_writer.h"

namespace vrn {
namespace {

std::string nested(int depth, std::string_view inside) {
  return "A = " + std::string(depth, '{') + std::string(inside) + std::string(depth, '}');
}

// Fed a byte at a time, a file gives the verdict it gives whole: every state
// of the reader goes on across the end of a piece.
LuaVerdict checkByteByByte(std::string_view text) {
  SavedVariablesCheck check;
  for (char c : text) check.feed(std::string_view(&c, 1));
  return check.finish();
}

TEST(SavedVariablesCheck, NamedCasesWholeAndByteByByte) {
  for (const auto& c : testing::kSavedVariablesCases) {
    EXPECT_EQ(checkSavedVariables(c.text), c.verdict) << c.name;
    EXPECT_EQ(checkByteByByte(c.text), c.verdict) << c.name;
  }
}

TEST(SavedVariablesCheck, EveryCutOfAGameFileIsDamagedOrWholeNeverUnsure) {
  testing::SavedVariablesWriter writer(7);
  for (int file = 0; file < 20; ++file) {
    const std::string text = writer.file();
    ASSERT_EQ(checkSavedVariables(text), LuaVerdict::Whole) << text;
    for (std::size_t cut = 0; cut < text.size(); ++cut) {
      ASSERT_NE(checkSavedVariables(std::string_view(text).substr(0, cut)), LuaVerdict::Unsure) << text.substr(0, cut);
    }
  }
}

// Lua's parser allows 200 nested calls: a value 198 tables deep is the
// deepest it reads, and with a minus sign one fewer. Registers: four
// nested lists each holding 49 items before the next still fit in Lua's 250,
// five do not. Past a limit the reader is unsure, never damaged.
TEST(SavedVariablesCheck, LimitsOfLuasCompilerMakeItUnsure) {
  EXPECT_EQ(checkSavedVariables(nested(198, "1")), LuaVerdict::Whole);
  EXPECT_EQ(checkSavedVariables(nested(199, "1")), LuaVerdict::Unsure);
  EXPECT_EQ(checkSavedVariables(nested(197, "-1")), LuaVerdict::Whole);
  EXPECT_EQ(checkSavedVariables(nested(198, "-1")), LuaVerdict::Unsure);
  EXPECT_EQ(checkSavedVariables(nested(199, "1").substr(0, 300)), LuaVerdict::Damaged);
  const auto lists = [](int depth) {
    std::string text = "A = ";
    for (int i = 0; i < depth; ++i) {
      text += "{";
      for (int j = 0; j < 49; ++j) text += "1,";
    }
    return text + std::string(depth, '}');
  };
  EXPECT_EQ(checkSavedVariables(lists(4)), LuaVerdict::Whole);
  EXPECT_EQ(checkSavedVariables(lists(5)), LuaVerdict::Unsure);
}

}  // namespace
}  // namespace vrn
