#pragma once
// UTF-8 <-> UTF-16 for the Windows files; Windows APIs are called in their
// wide (W) forms only.

#include <string>
#include <string_view>

namespace vrn {

std::wstring toWide(std::string_view utf8);
std::string fromWide(std::wstring_view utf16);

}  // namespace vrn
