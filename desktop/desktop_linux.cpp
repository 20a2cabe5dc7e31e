// The Linux desktop's own means: zenity for message boxes, questions and the
// folder picker, the desktop's notification service on the session bus,
// xdg-open for addresses and folders (and the desktop portal for an address
// that carries a secret), and an XDG autostart entry for starting at
// sign-in. The programs are started without a shell, so no text handed over
// is ever read as a command.

#include <gio/gio.h>

#include <cstdio>
#include <optional>
#include <set>
#include <system_error>

#include "base/environment.h"
#include "base/files.h"
#include "base/mutex.h"
#include "base/own_executable.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/text.h"
#include "base/xdg_linux.h"
#include "desktop/desktop.h"
#include "desktop/forwarding_page_linux.h"

namespace vrn {

namespace {

namespace fs = std::filesystem;

constexpr char kZenity[] = "zenity";
constexpr char kNotifications[] = "org.freedesktop.Notifications";
constexpr char kNotificationsPath[] = "/org/freedesktop/Notifications";
// Wide enough that a long notice wraps into a few lines instead of a column.
constexpr char kDialogWidth[] = "--width=440";

std::vector<std::string> dialogArguments(const char* kind, const std::string& text) {
  // --no-markup: the text is shown as it is, so "<", "&" or a backslash in a
  // folder name is neither markup nor an escape.
  return {kind, "--title", kProgramName, "--text", text, "--no-markup", kDialogWidth};
}

Result<fs::path> autostartFile() {
  const std::optional<fs::path> folder = xdg::autostartDir();
  if (!folder) return Error("no configuration folder");
  return *folder / "vrn-companion.desktop";
}

// Whether an entry's text asks the desktop to skip it: Hidden=true means
// "deleted" to every desktop, and GNOME's own switch in its start-up
// settings writes X-GNOME-Autostart-enabled=false.
bool entryIsSwitchedOff(const std::string& text) {
  return desktopEntryValue(text, "Hidden") == "true" || desktopEntryValue(text, "X-GNOME-Autostart-enabled") == "false";
}

// An autostart entry is a few lines; anything larger is not read whole.
constexpr std::uintmax_t kLargestEntry = std::uintmax_t{64} * 1024;

// D-Bus texts must be UTF-8; a byte that is not becomes U+FFFD.
std::string validUtf8(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.c_str(), -1);
  std::string out = valid;
  g_free(valid);
  return out;
}

// Servers that announce "body-markup" read the body as markup, so there the
// body's "&", "<" and ">" are escaped to show as themselves.
std::string bodyFor(GDBusConnection* bus, const std::string& text) {
  GVariant* reply =
      g_dbus_connection_call_sync(bus, kNotifications, kNotificationsPath, kNotifications, "GetCapabilities", nullptr,
                                  G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  bool markup = false;
  if (reply != nullptr) {
    GVariantIter* capabilities = nullptr;
    g_variant_get(reply, "(as)", &capabilities);
    const gchar* capability = nullptr;
    while (g_variant_iter_loop(capabilities, "&s", &capability))
      markup = markup || g_str_equal(capability, "body-markup");
    g_variant_iter_free(capabilities);
    g_variant_unref(reply);
  }
  if (!markup) return text;
  gchar* escaped = g_markup_escape_text(text.c_str(), -1);
  std::string out = escaped;
  g_free(escaped);
  return out;
}

// A notification through the desktop's notification service, as libnotify
// sends it: one message on the session bus, no process per alert, and the
// texts as data, so nothing in them is read as an escape. Without a session
// bus nothing is shown, and no bus is ever started for it.
void notify(const std::string& title, const std::string& text) {
  const auto address = getEnv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || address->empty()) return;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return;
  const std::string summary = validUtf8(title);
  const std::string body = bodyFor(bus, validUtf8(text));
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  GVariant* arguments =
      g_variant_new("(susssasa{sv}i)", kProgramName, 0u, "", summary.c_str(), body.c_str(), &actions, &hints, -1);
  GVariant* reply =
      g_dbus_connection_call_sync(bus, kNotifications, kNotificationsPath, kNotifications, "Notify", arguments,
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply != nullptr) g_variant_unref(reply);
  g_object_unref(bus);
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
    if (Status s = checkBrowserCanShow(address); !s.ok()) return s;
    return startDetached("xdg-open", {address});
  }

  // Every user can read every command line in /proc, and a browser keeps
  // the address it was started with in its own: the browser is handed a
  // page that forwards it to the address instead, by the portal where one
  // answers, else by the page's path.
  Status openSecretAddress(const std::string& address) override {
    if (Status s = checkBrowserCanShow(address); !s.ok()) return s;
    Result<ForwardingPage> page = forwardingPages_.write(address);
    if (!page.ok()) return page.error();
    if (openFileThroughPortal(page.value().file.get())) return {};
    return startDetached("xdg-open", {pathToUtf8(page.value().path)});
  }

  Status openFolder(const fs::path& folder) override {
    if (Status s = checkFolderToOpen(folder); !s.ok()) return s;
    return startDetached("xdg-open", {pathToUtf8(folder)});
  }

  std::string chooseFolder(const std::string& prompt) override {
    const Result<ProcessOutput> answer =
        runAndCapture(kZenity, {"--file-selection", "--directory", "--title", validUtf8(prompt)});
    // Exit code 1 is a cancel, anything else but 0 a failure: both read as
    // nothing chosen.
    if (!answer.ok() || answer.value().exitCode != 0) return {};
    return trim(answer.value().standardOutput);
  }

  void toast(const std::string& title, const std::string& text) override { notify(title, text); }

  bool autostart() override {
    const Result<fs::path> file = autostartFile();
    if (!file.ok()) return false;
    const Result<std::string> entry = readWholeFile(file.value(), kLargestEntry);
    return entry.ok() && !entryIsSwitchedOff(entry.value());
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
    // Folders made under the configuration folder are the user's alone.
    if (!createFolders(file.value().parent_path(), kPrivateFolder).ok()) return;
    (void)writeFileAtomic(file.value(), autostartDesktopEntry(executable.value()));
  }

  void mendAutostart() override {
    const Result<fs::path> file = autostartFile();
    if (!file.ok()) return;
    const Result<std::string> entry = readWholeFile(file.value(), kLargestEntry);
    if (!entry.ok() || entryIsSwitchedOff(entry.value())) return;
    // Only a full path can be told to be gone; a bare name is the PATH's.
    const fs::path program = pathFromUtf8(autostartEntryProgram(entry.value()));
    std::error_code ec;
    if (!program.is_absolute() || fs::exists(program, ec) || ec) return;
    const Result<fs::path> executable = ownExecutablePath();
    if (!executable.ok()) return;
    (void)writeFileAtomic(file.value(), withAutostartProgram(entry.value(), executable.value()));
  }

 private:
  Status checkBrowserCanShow(const std::string& address) {
    if (!isWebAddress(address)) return Error("only web addresses are opened");
    if (!hasDisplay()) {
      // Over SSH or in a container no browser can show the page (xdg-open
      // would at best start a text browser on the terminal): the person
      // who started the program is told where to open it by hand, once.
      tellOnce("VRN Companion: there is no display here - open " + address + " in a browser\n");
      return Error("there is no display to open a browser on");
    }
    return {};
  }

  static bool hasDisplay() {
    return !getEnv("DISPLAY").value_or("").empty() || !getEnv("WAYLAND_DISPLAY").value_or("").empty();
  }

  // Writes a line to standard error the first time it comes.
  void tellOnce(const std::string& line) EXCLUDES(toldMutex_) {
    MutexLock lock(toldMutex_);
    if (!told_.insert(line).second) return;
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }

  Mutex toldMutex_;
  std::set<std::string> told_ GUARDED_BY(toldMutex_);
  ForwardingPages forwardingPages_;
};

}  // namespace

std::string_view autostartTitle() { return "Start at sign-in"; }
std::string_view platformName() { return "linux"; }
std::string_view programMenuName() { return "the application menu"; }

std::unique_ptr<Desktop> makeDesktop() { return std::make_unique<LinuxDesktop>(); }

}  // namespace vrn
