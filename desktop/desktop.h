#pragma once
// Small desktop services: message boxes, questions, opening web addresses and
// folders, the folder picker, notifications and the autostart entry.
// Every operation may be called from any thread; the ones that wait for the
// user block the calling thread until the user answers.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vrn {

// Message box style bits (the values of MessageBoxW's flags).
inline constexpr std::uint32_t kIconWarning = 0x30;
inline constexpr std::uint32_t kIconInformation = 0x40;

// The caption of every message box, and the name under which the desktop
// lists the program.
inline constexpr char kProgramName[] = "VRN Companion";
// The folder picker's prompt.
inline constexpr char kChooseFolderPrompt[] = "Choose your World of Warcraft folder (the one that holds _forever_)";
inline constexpr char kChooseBackupsFolderPrompt[] = "Choose the folder for the backups of your saved variables";

// True when the text begins with "http://" or "https://".
bool isWebAddress(std::string_view target);

// openFolder hands the file manager only a folder that exists, named by its
// full path: never a file it might open or run, never something that could
// pass for an option.
Status checkFolderToOpen(const std::filesystem::path& folder);

// The title of the tray's autostart check item, in the words of the
// platform's own desktop; the panel and the report name the switch so too.
std::string_view autostartTitle();

// The platform, as the panel page tells its words apart: "windows" or
// "linux".
std::string_view platformName();

// Where the player starts the program, in the platform's words: "the Start
// menu" or "the application menu".
std::string_view programMenuName();

// The text of the Linux desktop's autostart entry (an XDG Desktop Entry)
// that starts the given executable at sign-in.
std::string autostartDesktopEntry(const std::filesystem::path& executable);

// The value of a key of a Desktop Entry's main group ("[Desktop Entry]"),
// trimmed; nothing when the key is missing.
std::optional<std::string> desktopEntryValue(const std::string& entry, std::string_view key);

// The program that an autostart entry starts: the first argument of its Exec
// line, with the entry's escapes and quoting undone; empty text when there
// is no Exec line or it cannot be read.
std::string autostartEntryProgram(const std::string& entry);

// The entry with the Exec line of its main group replaced by one that starts
// the executable; every other line is kept as it stands.
std::string withAutostartProgram(const std::string& entry, const std::filesystem::path& executable);

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Shows a message box captioned "VRN Companion" in front of other windows.
  virtual void messageBox(const std::string& text, std::uint32_t flags) = 0;
  void inform(const std::string& text) { messageBox(text, kIconInformation); }

  // A Yes/No question; true only when the user chose Yes (a box that cannot
  // be shown answers false).
  virtual bool confirm(const std::string& question) = 0;

  // Opens a web address in the default browser. Only http and https
  // addresses are opened; anything else is refused with an error and starts
  // nothing. Returns once the handler process has started.
  virtual Status openBrowser(const std::string& address) = 0;

  // Opens a web address that carries a secret (the panel's) in the default
  // browser, with the same checks, without the address standing on any
  // command line. Where a user's command lines are the user's alone to read
  // (Windows), that is openBrowser.
  virtual Status openSecretAddress(const std::string& address) { return openBrowser(address); }

  // Shows a folder that the program builds itself (the backups folder) in
  // the file manager.
  virtual Status openFolder(const std::filesystem::path& folder) = 0;

  // The folder picker, titled by `prompt`; the chosen path, or empty text
  // when nothing was chosen or the dialog failed.
  virtual std::string chooseFolder(const std::string& prompt) = 0;

  // A desktop notification; returns at once, failures are silent.
  virtual void toast(const std::string& title, const std::string& text) = 0;

  // Whether the program starts at sign-in, and switching that on or off.
  virtual bool autostart() = 0;
  virtual void setAutostart(bool on) = 0;
  // Points an autostart entry whose program no longer exists (moved,
  // renamed, replaced by an installed copy) at this program. A working entry
  // that starts another copy, an entry the user switched off and a missing
  // entry are left as they are.
  virtual void mendAutostart() = 0;
  // Gives the program's Start-menu shortcut, where the installer made one,
  // the program's application id, so that notifications carry the program's
  // own name. Desktops whose menu entries need nothing of the program leave
  // this as it is.
  virtual void mendStartMenuShortcut() {}
  // Where the installer listed the program under "Installed apps" and this
  // is the installed program, the entry names this version (and the folder's
  // size), also after the program has updated itself. Desktops without such
  // an entry leave this as it is.
  virtual void mendUninstallEntry() {}
};

std::unique_ptr<Desktop> makeDesktop();

}  // namespace vrn
