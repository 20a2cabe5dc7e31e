#pragma once
// Protection of the API key for the current user, so that it never stands in
// the settings file in the clear. Windows: DPAPI in the current user's scope,
// written as Base64. Linux: see key_protection_linux.cpp.

#include <string>

#include "core/result.h"

namespace vrn {

// The text written under "key" for a plain key. An empty key gives empty text.
Result<std::string> protectKey(const std::string& plainKey);

// The plain key for a text written by protectKey. Fails for anything else
// (for example a key written in the clear by an earlier version).
Result<std::string> unprotectKey(const std::string& protectedText);

}  // namespace vrn
