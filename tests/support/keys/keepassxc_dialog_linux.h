#pragma once
// KeePassXC's dialogs on the test's display (tests/support/with-keyring
// --keepassxc), seen and answered through xdotool as a player would.

#include <string>

namespace vrn::test {

// The names of the shown windows whose names match a pattern, one a line.
std::string windowsNamed(const std::string& pattern);

// KeePassXC's dialog that asks whether a client may read an item.
inline constexpr const char* kAccessRequest = "Access Request";

// Waits at most 10 seconds for the access request and answers it by
// keyboard: "Return" presses its default button, which allows the client,
// and "Escape" closes it, which denies. True once the dialog has gone.
bool answerAccessRequest(const std::string& key);

}  // namespace vrn::test
