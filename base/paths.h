#pragma once
// Paths are made from UTF-8 text and turned back into UTF-8 through this one
// pair of helpers. On Windows a path built from a plain std::string would use
// the ANSI code page and break on a user name such as Jörg.

#include <filesystem>
#include <string>
#include <string_view>

namespace vrn {

std::filesystem::path pathFromUtf8(std::string_view text);
std::string pathToUtf8(const std::filesystem::path& path);

}  // namespace vrn
