// The Linux desktop's own means: zenity for message boxes, questions and the
// folder picker, notify-send for notifications, xdg-open for addresses and
// folders, and an XDG autostart entry for starting at sign-in. Each is a
// program of its own, started without a shell, so no text handed over is
// ever read as a command.

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/environment.h"
#include "base/own_executable.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/text.h"
#include "desktop/desktop.h"

namespace vrn {

namespace {

namespace fs = std::filesystem;

constexpr char kZenity[] = "zenity";
// Wide enough that a long notice wraps into a few lines instead of a column.
constexpr char kDialogWidth[] = "--width=440";

std::vector<std::string> dialogArguments(const char* kind, const std::string& text) {
  // --no-markup: the text is shown as it is, so "<", "&" or a backslash in a
  // folder name is neither markup nor an escape.
  return {kind, "--title", kProgramName, "--text", text, "--no-markup", kDialogWidth};
}

Result<fs::path> autostartFolder() {
  // The XDG rule: XDG_CONFIG_HOME when set to a full path, else ~/.config.
  if (const auto config = getEnv("XDG_CONFIG_HOME"); config && !config->empty()) {
    const fs::path base = pathFromUtf8(*config);
    if (base.is_absolute()) return base / "autostart";
  }
  if (const auto home = getEnv("HOME"); home && !home->empty()) {
    return pathFromUtf8(*home) / ".config" / "autostart";
  }
  return Error("no configuration folder");
}

Result<fs::path> autostartFile() {
  Result<fs::path> folder = autostartFolder();
  if (!folder.ok()) return folder.error();
  return folder.value() / "vrn-companion.desktop";
}

// Whether an entry's text asks the desktop to skip it: Hidden=true means
// "deleted" to every desktop, and GNOME's own switch in its start-up
// settings writes X-GNOME-Autostart-enabled=false.
bool entryIsSwitchedOff(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  bool inMainGroup = false;
  while (std::getline(lines, line)) {
    const std::string t = trim(line);
    if (t.starts_with("[")) {
      inMainGroup = t == "[Desktop Entry]";
      continue;
    }
    if (!inMainGroup) continue;
    const auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(t.substr(0, eq));
    const std::string value = trim(t.substr(eq + 1));
    if (key == "Hidden" && value == "true") return true;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return true;
  }
  return false;
}

// Creates the missing folders of the path with 0700, as the XDG rules ask
// for folders under the configuration folder.
bool makeFolders(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return true;
  if (!folder.has_parent_path() || folder.parent_path() == folder) return false;
  if (!makeFolders(folder.parent_path())) return false;
  if (!fs::create_directory(folder, ec) && !fs::is_directory(folder, ec)) return false;
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  return true;
}

void writeAtomically(const fs::path& target, const std::string& text) {
  // A name of its own for each write, so that two clicks on the check box
  // at the same moment never write into one temporary file.
  static std::atomic<unsigned> counter{0};
  const fs::path temporary =
      target.parent_path() /
      ("." + pathToUtf8(target.filename()) + "." + std::to_string(::getpid()) + "." + std::to_string(++counter));
  std::error_code ec;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      fs::remove(temporary, ec);
      return;
    }
  }
  fs::permissions(temporary,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::replace, ec);
  fs::rename(temporary, target, ec);
  if (ec) fs::remove(temporary, ec);
}

class LinuxDesktop final : public Desktop {
 public:
  void messageBox(const std::string& text, std::uint32_t flags) override {
    const std::uint32_t icon = flags & 0xF0;
    const char* kind = icon == kIconWarning ? "--warning" : icon == 0x10 ? "--error" : "--info";
    // Without zenity there is nothing to show; the failure returns at once.
    (void)runAndCapture(kZenity, dialogArguments(kind, text));
  }

  bool confirm(const std::string& question) override {
    const Result<ProcessOutput> answer = runAndCapture(kZenity, dialogArguments("--question", question));
    return answer.ok() && answer.value().exitCode == 0;
  }

  Status openBrowser(const std::string& address) override {
    if (!isWebAddress(address)) return Error("only web addresses are opened");
    return startDetached("xdg-open", {address});
  }

  Status openFolder(const fs::path& folder) override {
    if (Status s = checkFolderToOpen(folder); !s.ok()) return s;
    return startDetached("xdg-open", {pathToUtf8(folder)});
  }

  std::string chooseFolder() override {
    const Result<ProcessOutput> answer =
        runAndCapture(kZenity, {"--file-selection", "--directory", "--title", kChooseFolderPrompt});
    // Exit code 1 is a cancel, anything else but 0 a failure: both read as
    // nothing chosen.
    if (!answer.ok() || answer.value().exitCode != 0) return {};
    return trim(answer.value().standardOutput);
  }

  void toast(const std::string& title, const std::string& text) override {
    // "--" ends the options, so a title that starts with "-" is still the title.
    (void)startDetached("notify-send", {std::string("--app-name=") + kProgramName, "--", title, text});
  }

  bool autostart() override {
    const Result<fs::path> file = autostartFile();
    if (!file.ok()) return false;
    std::ifstream in(file.value(), std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    return !entryIsSwitchedOff(text.str());
  }

  void setAutostart(bool on) override {
    const Result<fs::path> file = autostartFile();
    if (!file.ok()) return;
    const Result<fs::path> executable = ownExecutablePath();
    std::error_code ec;
    if (!on || !executable.ok()) {
      fs::remove(file.value(), ec);  // a missing entry is no error
      return;
    }
    if (!makeFolders(file.value().parent_path())) return;
    writeAtomically(file.value(), autostartDesktopEntry(executable.value()));
  }
};

}  // namespace

std::unique_ptr<Desktop> makeDesktop() { return std::make_unique<LinuxDesktop>(); }

}  // namespace vrn
