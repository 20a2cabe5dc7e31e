/*
 * Collects inputs at the borders between the three verdicts. Here Whole goes to finished
 * assignments, blanks and comments, Damaged to texts that are cut off, hold stray bytes or break
 * Lua's syntax, and Unsure to calls, functions and other content outside plain data. The table is
 * constant data, so a test can walk it and compare the verdict of each row.
 */
#pragma once
// Named saved-variables texts with the verdict the check gives them; on
// Linux the tests also hold each one to the real Lua 5.1.

#include <string_view>

#include "base/saved_variables_check.h"

namespace vrn::testing {

// The name and the text own nothing; the rows below point them at string literals, which live as
// long as the program.
struct SavedVariablesCase {
  const char* name;
  // A view and not a C string, because some texts hold NUL bytes that count: "A = 5\0"sv has six
  // characters, where a C string would end after five.
  std::string_view text;
  // Judges the text as it stands, not what it was cut from: "A = 12" is Whole even if the file
  // once went on with "345".
  LuaVerdict verdict;
};

using namespace std::string_view_literals;

// The sv suffix keeps the full length of each literal. Without it the text with zeros after the
// last statement would shrink from 11 characters to 7, leaving a finished assignment with nothing
// wrong in it. Unfinished text is not in every case Damaged: "A = 5 -" is Unsure, while a lone
// minus inside an open table is Damaged.
inline constexpr SavedVariablesCase kSavedVariablesCases[] = {
    {"the game's own layout",
     "\nVarnholdDB = {\n\t[\"profileKeys\"] = {\n\t\t[\"Talvo - Realm\"] = \"Default\",\n\t},\n\t[\"scans\"] = {\n"
     "\t\t{\n\t\t\t[\"time\"] = 1700000000,\n\t\t\t[\"price\"] = -1.5e+20,\n\t\t}, -- [1]\n\t\t\"x\", -- [2]\n\t},\n}\n"
     "VarnholdCharDB = nil\n"sv,
     LuaVerdict::Whole},
    {"empty", ""sv, LuaVerdict::Whole},
    {"white space and comments only", "  \n-- nothing\n--[==[ a\n]] ]=] ]==]\n"sv, LuaVerdict::Whole},
    {"cut inside a string", "A = {\n\t[\"item:12"sv, LuaVerdict::Damaged},
    {"cut after a key", "A = {\n\t[\"k\"] ="sv, LuaVerdict::Damaged},
    {"cut inside a table", "A = {\n\t[\"k\"] = 1,\n"sv, LuaVerdict::Damaged},
    {"cut inside true", "A = {\n\t[\"k\"] = tr"sv, LuaVerdict::Damaged},
    {"cut inside a comment", "A = {\n\t1, -- [1"sv, LuaVerdict::Damaged},
    {"cut at the start of a comment", "A = {\n\t1, -"sv, LuaVerdict::Damaged},
    {"cut inside an exponent", "A = 1e+"sv, LuaVerdict::Damaged},
    {"cut inside a name at the top", "VarnholdD"sv, LuaVerdict::Damaged},
    {"a prefix that still reads whole", "A = 12"sv, LuaVerdict::Whole},
    {"zeros after the last statement", "A = {}\n\0\0\0\0"sv, LuaVerdict::Damaged},
    {"zeros in place of a table's end", "A = {\n\t1,\0\0\0"sv, LuaVerdict::Damaged},
    {"a line break inside a string", "A = \"a\nb\""sv, LuaVerdict::Damaged},
    {"an escaped line break", "A = \"a\\\r\nb\""sv, LuaVerdict::Whole},
    {"an escape above 255", "A = \"\\256\""sv, LuaVerdict::Damaged},
    {"nested [[ in a long string", "A = [[a [[b]]"sv, LuaVerdict::Damaged},
    {"a long string of level 1", "A = [=[a [=[ ]] b]=]"sv, LuaVerdict::Whole},
    {"an unclosed long comment", "A = 1 --[[ x"sv, LuaVerdict::Damaged},
    {"a bracket with '=' that opens nothing", "A = {[=1] = 2}"sv, LuaVerdict::Damaged},
    {"hexadecimal numbers", "A = {0x1F, 0x1p4}"sv, LuaVerdict::Whole},
    {"a malformed number", "A = 1.2.3"sv, LuaVerdict::Damaged},
    {"a NUL taken as an exponent", "A = 5\0"sv, LuaVerdict::Whole},
    {"two items without a separator", "A = {1 2}"sv, LuaVerdict::Damaged},
    {"a second semicolon", "A = 1;;"sv, LuaVerdict::Damaged},
    {"a text after the last statement", "A = {}\nxyz"sv, LuaVerdict::Damaged},
    {"a closer too many", "A = {} }"sv, LuaVerdict::Damaged},
    {"name keys, name values and unary minus", "A = {x = -y, z, -{}}; B = c"sv, LuaVerdict::Whole},
    {"a function call", "A = {f(1)}"sv, LuaVerdict::Unsure},
    {"a whole function", "function f(a) return {a} end"sv, LuaVerdict::Unsure},
    {"a function cut off", "function f(a)\n\treturn {a"sv, LuaVerdict::Damaged},
    {"a block closed twice", "do end end"sv, LuaVerdict::Damaged},
    {"an expression past the game's kind", "A = 5 -"sv, LuaVerdict::Unsure},
    {"compiled code", "\x1bLua"sv, LuaVerdict::Unsure},
};

}  // namespace vrn::testing
