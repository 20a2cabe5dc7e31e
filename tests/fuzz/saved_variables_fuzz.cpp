// The check of saved-variables files against the real Lua 5.1 on any input:
// a text called whole must load, one called damaged must not, and the verdict
// must not depend on where the pieces it is fed in end.

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/saved_variables_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static lua_State* const lua = luaL_newstate();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const vrn::LuaVerdict verdict = vrn::checkSavedVariables(text);
  const bool loads = luaL_loadbuffer(lua, text.data(), text.size(), "file") == 0;
  lua_settop(lua, 0);
  if (verdict == vrn::LuaVerdict::Whole && !loads) std::abort();
  if (verdict == vrn::LuaVerdict::Damaged && loads) std::abort();
  // Pieces whose length comes from the input itself.
  vrn::SavedVariablesCheck pieces;
  const std::size_t step = size == 0 ? 1 : 1 + data[0] % 13;
  for (std::size_t at = 0; at < size; at += step) pieces.feed(text.substr(at, step));
  if (pieces.finish() != verdict) std::abort();
  return 0;
}
