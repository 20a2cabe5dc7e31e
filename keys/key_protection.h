#pragma once
// Protection of the API key for the current user, so that it never stands in
// the settings file in the clear. Windows: DPAPI in the current user's scope,
// written as Base64. Linux: see key_protection_linux.cpp.

#include <string>

#include "base/result.h"

namespace vrn {

// The text written under "key" for a plain key. An empty key gives empty text.
// Fails rather than ever give the key back in the clear. Never waits for the
// user, and on Linux waits at most a few seconds for the keyring.
Result<std::string> protectKey(const std::string& plainKey);

// The plain key for a text written by protectKey. Fails for anything else
// (for example a key written in the clear by an earlier version). An empty
// text gives an empty key. Failing is also the answer when the master key
// that sealed the text cannot be reached in this run (Linux: a locked or
// absent keyring), so a failure does not prove that the text is a plain key.
Result<std::string> unprotectKey(const std::string& protectedText);

// Whether a text carries the program's own protected form (which a key in the
// clear never does), whether or not it can be opened now.
bool isProtectedKey(const std::string& text);

// The errors of unprotectKey when the master key that sealed the text cannot
// be reached now but may be later; recognised by identity. The protected
// text is then kept, and no new master key made. Windows never gives them.
// The keyring is locked.
const Error& keyringLocked();
// No keyring answers yet: none is on the bus, or it does not answer in time.
const Error& keyringNotAnswering();
// The keyring hands over a secret that holds no master key (garbled on the
// way, or damaged in the keyring).
const Error& keyringUnreadable();
// Whether an error of unprotectKey is one of these.
bool keyMayOpenLater(const Error& error);

}  // namespace vrn
