#pragma once
// Seam for tests: the candidate list with the registry keys read below
// another root, so a test can use keys of its own.

#include <windows.h>

#include <string>
#include <vector>

namespace vrn {

std::vector<std::string> wowRootsFrom(HKEY root, const std::wstring& keyPrefix);

}  // namespace vrn
