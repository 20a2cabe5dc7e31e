// The Windows desktop: MessageBoxW for boxes and questions, the shell's URL
// handler for addresses and folders, two short PowerShell scripts for the
// folder picker and notifications, the Run key for starting at sign-in, the
// Start-menu shortcut that gives notifications the program's name, and the
// installer's "Installed apps" entry, kept at the running version.

#include <windows.h>
// After windows.h:
#include <knownfolders.h>
#include <shlobj.h>

#include <optional>

#include "base/files.h"
#include "base/own_executable.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/text.h"
#include "base/version.h"
#include "base/wide_text_win.h"
#include "desktop/desktop.h"
#include "desktop/shell_link.h"

namespace vrn {

namespace {

namespace fs = std::filesystem;

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kRunValue[] = L"VRN Companion";
// The entry the installer makes under "Installed apps", which winget reads too.
constexpr wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VRN Companion";
// Programs of Windows itself are started by their full path in the system
// folder: by bare name, a file of the same name in the program's own folder
// or the current folder would run instead.
std::string systemProgram(const wchar_t* relative) {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return pathToUtf8(fs::path(std::wstring(folder, length)) / relative);
}

std::string powerShell() { return systemProgram(L"WindowsPowerShell\\v1.0\\powershell.exe"); }

constexpr UINT kQuestionFlags = MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND | MB_TOPMOST;  // 0x00050024

// The folder picker. An invisible topmost owner brings the dialog in front
// of other windows although the program has none of its own. The path is
// written as UTF-8 (without a byte-order mark) so that a folder such as
// C:\Users\Jörg arrives intact whatever the console's code page.
constexpr char kChooseFolderScript[] = R"(
$ErrorActionPreference = 'Stop'
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false
Add-Type -AssemblyName System.Windows.Forms
$owner = New-Object System.Windows.Forms.Form
$owner.TopMost = $true
$owner.ShowInTaskbar = $false
$owner.Opacity = 0
$owner.Show()
try {
  $dialog = New-Object System.Windows.Forms.FolderBrowserDialog
  $dialog.Description = $env:VRN_FOLDER_PROMPT
  $dialog.ShowNewFolderButton = $false
  if ($dialog.ShowDialog($owner) -eq [System.Windows.Forms.DialogResult]::OK) {
    [Console]::Out.Write($dialog.SelectedPath)
  }
} finally {
  $owner.Close()
}
)";

// The notification. Title and text come from the environment only, so no
// content of an alert can change what the script does; so does the
// application id it is shown under.
constexpr char kToastScript[] = R"(
$ErrorActionPreference = 'Stop'
[Windows.UI.Notifications.ToastNotificationManager, Windows.UI.Notifications, ContentType = WindowsRuntime] | Out-Null
$xml = [Windows.UI.Notifications.ToastNotificationManager]::GetTemplateContent([Windows.UI.Notifications.ToastTemplateType]::ToastText02)
$texts = $xml.GetElementsByTagName('text')
$null = $texts.Item(0).AppendChild($xml.CreateTextNode($env:VRN_TOAST_TITLE))
$null = $texts.Item(1).AppendChild($xml.CreateTextNode($env:VRN_TOAST_TEXT))
$toast = New-Object Windows.UI.Notifications.ToastNotification $xml
[Windows.UI.Notifications.ToastNotificationManager]::CreateToastNotifier($env:VRN_TOAST_APP_ID).Show($toast)
)";

// The shortcut the installer puts in the player's Start menu; nothing when
// the folder cannot be found.
std::optional<fs::path> startMenuShortcut() {
  PWSTR folder = nullptr;
  const bool found = SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Programs, 0, nullptr, &folder));
  std::optional<fs::path> shortcut;
  if (found) shortcut = fs::path(folder) / (toWide(kProgramName) + L".lnk");
  CoTaskMemFree(folder);
  return shortcut;
}

// A shortcut is a few hundred bytes; anything far larger is not ours.
constexpr std::uintmax_t kShortcutLimit = 1 << 20;

std::optional<std::string> readShortcut(const std::optional<fs::path>& shortcut) {
  if (!shortcut) return std::nullopt;
  Result<std::string> bytes = readWholeFile(*shortcut, kShortcutLimit);
  if (!bytes.ok()) return std::nullopt;
  return std::move(bytes).value();
}

// A registry key closed by its destructor.
class RegistryKey {
 public:
  RegistryKey(HKEY parent, const wchar_t* subKey, REGSAM access) {
    if (RegOpenKeyExW(parent, subKey, 0, access, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ~RegistryKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  bool ok() const { return key_ != nullptr; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// A string value (REG_SZ or REG_EXPAND_SZ, not expanded) and its type;
// nothing when it is missing, of another type or implausibly long.
struct RegistryText {
  DWORD type = REG_NONE;
  std::wstring data;
};

std::optional<RegistryText> readRegistryText(HKEY key, const wchar_t* name) {
  DWORD type = REG_NONE;
  DWORD bytes = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return std::nullopt;
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || bytes > 65536) return std::nullopt;
  std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  data.resize(wcsnlen(data.c_str(), data.size()));
  return RegistryText{type, std::move(data)};
}

void writeRegistryText(HKEY key, const wchar_t* name, const std::wstring& text) {
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// The program that the Run entry starts: the quoted path at its start, or a
// value without spaces as a whole (written by hand); environment variables
// are expanded where the value asks for it. Nothing when the value is missing
// or cannot be read that way (an unquoted path with spaces may be a path and
// its arguments).
std::optional<fs::path> runEntryProgram(HKEY runKey) {
  std::optional<RegistryText> value = readRegistryText(runKey, kRunValue);
  if (!value) return std::nullopt;
  std::wstring data = std::move(value->data);
  if (value->type == REG_EXPAND_SZ) {
    std::wstring expanded(32768, L'\0');
    const DWORD n = ExpandEnvironmentStringsW(data.c_str(), expanded.data(), static_cast<DWORD>(expanded.size()));
    if (n == 0 || n > expanded.size()) return std::nullopt;
    expanded.resize(n - 1);
    data = expanded;
  }
  if (data.starts_with(L'"')) {
    const std::size_t close = data.find(L'"', 1);
    if (close == std::wstring::npos) return std::nullopt;
    return fs::path(data.substr(1, close - 1));
  }
  if (data.empty() || data.find(L' ') != std::wstring::npos) return std::nullopt;
  return fs::path(data);
}

// Whether two names lead to the same folder, as Windows reads names: in any
// case, with or without a separator at the end.
bool sameFolder(const fs::path& a, const fs::path& b) {
  const auto withoutEndSeparator = [](fs::path folder) {
    folder = folder.lexically_normal();
    return folder.has_filename() ? folder : folder.parent_path();
  };
  std::error_code ec;
  return fs::equivalent(withoutEndSeparator(a), withoutEndSeparator(b), ec);
}

// The size of the files directly in the folder (all the installer puts
// there), in KiB as the uninstall entry gives it, rounded up.
DWORD folderKibibytes(const fs::path& folder) {
  std::uintmax_t bytes = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.is_regular_file(ec)) bytes += entry.file_size(ec);
  }
  return static_cast<DWORD>((bytes + 1023) / 1024);
}

// PowerShell's output is meant to be UTF-8; should it come in the console's
// code page after all (an old PowerShell that ignores the setting), it is
// read in that code page instead of being mangled.
std::string decodeOutput(std::string bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
  if (bytes.empty()) return bytes;
  const int asUtf8 =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (asUtf8 > 0) return bytes;
  const int n = MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
  return fromWide(wide);
}

class WindowsDesktop final : public Desktop {
 public:
  void messageBox(const std::string& text, std::uint32_t flags) override {
    // No window of ours owns the box, so it is brought forward and kept on
    // top, or it would open behind the game.
    MessageBoxW(nullptr, toWide(text).c_str(), toWide(kProgramName).c_str(), flags | MB_SETFOREGROUND | MB_TOPMOST);
  }

  bool confirm(const std::string& question) override {
    return MessageBoxW(nullptr, toWide(question).c_str(), toWide(kProgramName).c_str(), kQuestionFlags) == IDYES;
  }

  Status openBrowser(const std::string& address) override {
    if (!isWebAddress(address)) return Error("only web addresses are opened");
    return openWithShell(address);
  }

  Status openFolder(const fs::path& folder) override {
    if (Status s = checkFolderToOpen(folder); !s.ok()) return s;
    return openWithShell(pathToUtf8(folder));
  }

  std::string chooseFolder(const std::string& prompt) override {
    ProcessOptions options;
    options.hideWindow = true;
    options.extraEnvironment = {{"VRN_FOLDER_PROMPT", prompt}};
    const Result<ProcessOutput> answer =
        runAndCapture(powerShell(), {"-NoProfile", "-STA", "-Command", kChooseFolderScript}, options);
    if (!answer.ok() || answer.value().exitCode != 0) return {};
    return trim(decodeOutput(answer.value().standardOutput));
  }

  void toast(const std::string& title, const std::string& text) override {
    ProcessOptions options;
    options.hideWindow = true;
    options.extraEnvironment = {
        {"VRN_TOAST_TITLE", title},
        {"VRN_TOAST_TEXT", text},
        {"VRN_TOAST_APP_ID", std::string(notificationAppId(readShortcut(startMenuShortcut())))}};
    // A missing PowerShell simply means no notification.
    (void)startDetached(powerShell(), {"-NoProfile", "-Command", kToastScript}, options);
  }

  bool autostart() override {
    const RegistryKey key(HKEY_CURRENT_USER, kRunKey, KEY_QUERY_VALUE);
    if (!key.ok()) return false;
    DWORD type = REG_NONE;
    if (RegQueryValueExW(key.get(), kRunValue, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS) return false;
    // Whatever path it names: an entry that points at another copy of the
    // program still starts a VRN Companion at sign-in.
    return type == REG_SZ || type == REG_EXPAND_SZ;
  }

  void mendAutostart() override {
    const RegistryKey key(HKEY_CURRENT_USER, kRunKey, KEY_QUERY_VALUE | KEY_SET_VALUE);
    if (!key.ok()) return;
    const std::optional<fs::path> program = runEntryProgram(key.get());
    std::error_code ec;
    if (!program || !program->is_absolute() || fs::exists(*program, ec) || ec) return;
    setAutostart(true);
  }

  void mendStartMenuShortcut() override {
    const std::optional<fs::path> shortcut = startMenuShortcut();
    const std::optional<std::string> bytes = readShortcut(shortcut);
    if (!bytes || shellLinkAppId(*bytes) == kAppUserModelId) return;
    const Result<std::string> mended = withShellLinkAppId(*bytes, kAppUserModelId);
    if (mended.ok()) (void)writeFileAtomic(*shortcut, mended.value());
  }

  void mendUninstallEntry() override {
    const RegistryKey key(HKEY_CURRENT_USER, kUninstallKey, KEY_QUERY_VALUE | KEY_SET_VALUE);
    if (!key.ok()) return;
    const std::optional<RegistryText> location = readRegistryText(key.get(), L"InstallLocation");
    const Result<fs::path> executable = ownExecutablePath();
    if (!location || !executable.ok() || !sameFolder(location->data, executable.value().parent_path())) return;
    const std::wstring version = toWide(programVersion());
    const std::optional<RegistryText> listed = readRegistryText(key.get(), L"DisplayVersion");
    if (listed && listed->data == version) return;
    writeRegistryText(key.get(), L"DisplayVersion", version);
    const DWORD size = folderKibibytes(executable.value().parent_path());
    RegSetValueExW(key.get(), L"EstimatedSize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&size), sizeof size);
  }

  void setAutostart(bool on) override {
    // The key is opened, never created: where it is missing, Windows would
    // not read it anyway.
    const RegistryKey key(HKEY_CURRENT_USER, kRunKey, KEY_SET_VALUE);
    if (!key.ok()) return;
    const Result<fs::path> executable = ownExecutablePath();
    if (on && executable.ok()) {
      // Quoted, so a path with spaces (under Program Files) starts correctly.
      writeRegistryText(key.get(), kRunValue, L"\"" + executable.value().wstring() + L"\"");
    } else {
      RegDeleteValueW(key.get(), kRunValue);  // a missing value is no error
    }
  }

 private:
  static Status openWithShell(const std::string& target) {
    // The shell's protocol handler opens an address in the default browser
    // and a folder in Explorer.
    return startDetached(systemProgram(L"rundll32.exe"), {"url.dll,FileProtocolHandler", target});
  }
};

}  // namespace

std::string_view autostartTitle() { return "Start with Windows"; }
std::string_view platformName() { return "windows"; }
std::string_view programMenuName() { return "the Start menu"; }

std::unique_ptr<Desktop> makeDesktop() { return std::make_unique<WindowsDesktop>(); }

}  // namespace vrn
