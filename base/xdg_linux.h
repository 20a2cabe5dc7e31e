#pragma once
// The user's folders on Linux, by the XDG Base Directory rules. A variable
// that is unset, empty or relative is ignored and its default taken: the
// rules call a relative value invalid, and it would follow whatever folder
// the program was started in. HOME is taken only as an absolute path, for
// the same reason. Nothing when a folder cannot be determined.

#include <filesystem>
#include <optional>

namespace vrn::xdg {

// $HOME.
std::optional<std::filesystem::path> home();

// $XDG_CONFIG_HOME, else $HOME/.config.
std::optional<std::filesystem::path> configHome();

// $XDG_DATA_HOME, else $HOME/.local/share.
std::optional<std::filesystem::path> dataHome();

// Where the desktop looks for the entries it starts at sign-in: the
// configuration folder's "autostart".
std::optional<std::filesystem::path> autostartDir();

// The folder for the running program's sockets, locks and other short-lived
// files, which no other user may put anything into: $XDG_RUNTIME_DIR when it
// is a real folder owned by the user and writable by nobody else. Otherwise
// (unset, as in a session without a login manager, or unsafe) the program's
// own /tmp/vrn-companion-<uid>, made 0700 when missing and held to the same
// test. It is /tmp and not $TMPDIR so that every process of the user, whatever
// its environment, arrives at the same folder and the single-instance lock
// holds. Where another user took that name first, the folder "run" in the
// program's settings folder (configHome()/VRN/run), made 0700; once that
// folder exists it comes before the /tmp name, since the other user may give
// the name up again while an instance runs in the settings. Nothing only when
// no folder passes and there is no configuration folder either.
std::optional<std::filesystem::path> runtimeDir();

// The folder of the single-instance lock and its socket, the same for every
// start of the program by the user whatever the environment says of a
// runtime folder: one from the session's autostart (with XDG_RUNTIME_DIR)
// and one from cron or su (without) must meet. It is the folder "run" in the
// program's settings folder (configHome()/VRN/run), made 0700, so a start
// with other settings is another instance; where that folder cannot be made
// or is not the user's alone, /tmp/vrn-companion-<uid> held to the same test.
// Nothing when neither passes.
std::optional<std::filesystem::path> instanceDir();

}  // namespace vrn::xdg
