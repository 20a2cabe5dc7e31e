// The Linux panel window: a GTK window holding a WebKitGTK view of the panel
// page, shown by a process of its own: the program started once more with
// "--panel-window". GTK and WebKitGTK are loaded only there, at run time,
// so the program itself never carries any of them, and once the window
// closes its process ends and every byte of it is given back. The program hands the window process the
// page's address as the first line of its standard input (the address holds
// the panel's secret, and command lines are open to every user), then tells
// it to come to the front by a further line; the end of that input (the
// program quit or died) closes the window. The window process answers on the
// same connection once its window is on the screen: one that ends without
// having said so (no display, no WebKitGTK, a crash) showed the player
// nothing, and the page opens in the default browser instead, by way of
// Desktop::openSecretAddress, so the address stands on no command line
// there either.

#include "ui/panel_window_linux.h"

#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/child_process_linux.h"
#include "base/environment.h"
#include "base/mutex.h"
#include "base/own_executable.h"
#include "base/paths.h"
#include "base/shared_library_linux.h"
#include "desktop/gtk_linux.h"
#include "desktop/ico_file.h"
#include "ui/assets.h"

namespace vrn {

namespace {

constexpr char kTitle[] = "VRN Companion";
constexpr int kWidth = 900;
constexpr int kHeight = 720;

// The WebKitGTK functions the window calls, typed after the library's own
// declarations and found in the library at run time.
struct WebKit {
  decltype(&webkit_web_context_new_ephemeral) newEphemeralContext = nullptr;
  decltype(&webkit_web_view_new_with_context) newView = nullptr;
  decltype(&webkit_web_view_get_settings) settingsOf = nullptr;
  decltype(&webkit_settings_set_enable_developer_extras) setDeveloperExtras = nullptr;
  decltype(&webkit_web_view_load_uri) loadUri = nullptr;
  decltype(&webkit_web_view_get_uri) uriOf = nullptr;
  // The page's way to the clipboard (below). GTK's functions are found
  // through WebKitGTK, which loads GTK.
  decltype(&webkit_web_view_get_user_content_manager) contentManagerOf = nullptr;
  decltype(&webkit_user_content_manager_register_script_message_handler) addMessageHandler = nullptr;
  decltype(&webkit_javascript_result_get_js_value) valueOf = nullptr;
  decltype(&jsc_value_to_string) textOf = nullptr;
  decltype(&gtk_clipboard_get) clipboard = nullptr;
  decltype(&gtk_clipboard_set_text) setClipboardText = nullptr;
  decltype(&gtk_clipboard_store) storeClipboard = nullptr;
};

// The name under which the page hands the window process a text for the
// clipboard: window.webkit.messageHandlers.vrnClipboard.postMessage(text).
constexpr char kClipboardHandler[] = "vrnClipboard";

// The library stays loaded once it is: WebKit leaves threads and exit
// handlers behind that an unloaded library would pull out from under them.
std::optional<WebKit> loadWebKit(const std::string& library) {
  void* handle = openSharedLibrary(library.c_str());
  if (handle == nullptr) return std::nullopt;
  WebKit webkit;
  const bool found =
      resolveFunction(handle, "webkit_web_context_new_ephemeral", webkit.newEphemeralContext) &&
      resolveFunction(handle, "webkit_web_view_new_with_context", webkit.newView) &&
      resolveFunction(handle, "webkit_web_view_get_settings", webkit.settingsOf) &&
      resolveFunction(handle, "webkit_settings_set_enable_developer_extras", webkit.setDeveloperExtras) &&
      resolveFunction(handle, "webkit_web_view_load_uri", webkit.loadUri) &&
      resolveFunction(handle, "webkit_web_view_get_uri", webkit.uriOf) &&
      resolveFunction(handle, "webkit_web_view_get_user_content_manager", webkit.contentManagerOf) &&
      resolveFunction(handle, "webkit_user_content_manager_register_script_message_handler",
                      webkit.addMessageHandler) &&
      resolveFunction(handle, "webkit_javascript_result_get_js_value", webkit.valueOf) &&
      resolveFunction(handle, "jsc_value_to_string", webkit.textOf) &&
      resolveFunction(handle, "gtk_clipboard_get", webkit.clipboard) &&
      resolveFunction(handle, "gtk_clipboard_set_text", webkit.setClipboardText) &&
      resolveFunction(handle, "gtk_clipboard_store", webkit.storeClipboard);
  if (!found) return std::nullopt;
  return webkit;
}

// The program's icon, from the .ico compiled into it; null when it cannot
// be read.
GdkPixbuf* programIcon(const GtkLibrary& gtk) {
  constexpr int kIconPixels = 64;
  auto image = icoPixels(assets::vrn_icon_ico(), kIconPixels);
  return image.ok() ? pixbufOf(gtk, image.value()) : nullptr;
}

gboolean noContextMenu(GtkWidget*, gpointer, gpointer, gpointer, gpointer) { return TRUE; }

// What the clipboard's handler needs: the functions and the panel's address.
const WebKit* windowWebKit = nullptr;
std::string windowAddress;

// WebKitGTK does not let a page write the clipboard, so the page's "Copy
// report" hands its text to the window process, which puts it there (and
// asks a clipboard manager to keep it once the window is gone). Only the
// panel's own page is heard.
void onClipboardText(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer view) {
  const WebKit& webkit = *windowWebKit;
  const char* showing = webkit.uriOf(static_cast<WebKitWebView*>(view));
  if (showing == nullptr || !std::string_view(showing).starts_with(windowAddress)) return;
  char* text = webkit.textOf(webkit.valueOf(message));
  if (text == nullptr) return;
  GtkClipboard* clipboard = webkit.clipboard(GDK_SELECTION_CLIPBOARD);
  webkit.setClipboardText(clipboard, text, -1);
  webkit.storeClipboard(clipboard);
  g_free(text);
}

// The window with its web view, not yet shown; null when no view can be
// made.
GtkWidget* makeWindow(const GtkLibrary& gtk, const WebKit& webkit) {
  // A context kept in memory only: the page keeps nothing worth a profile
  // on disk.
  WebKitWebContext* context = webkit.newEphemeralContext();
  if (context == nullptr) return nullptr;
  GtkWidget* view = webkit.newView(context);
  g_object_unref(context);  // the view holds its own reference
  if (view == nullptr) return nullptr;
  auto* webView = reinterpret_cast<WebKitWebView*>(view);
  webkit.setDeveloperExtras(webkit.settingsOf(webView), FALSE);
  g_signal_connect(view, "context-menu", G_CALLBACK(noContextMenu), nullptr);
  WebKitUserContentManager* manager = webkit.contentManagerOf(webView);
  g_signal_connect(manager, (std::string("script-message-received::") + kClipboardHandler).c_str(),
                   G_CALLBACK(onClipboardText), view);
  webkit.addMessageHandler(manager, kClipboardHandler);

  GtkWidget* window = gtk.windowNew(GTK_WINDOW_TOPLEVEL);
  gtk.windowSetTitle(gtkCast<GtkWindow>(window), kTitle);
  gtk.windowSetDefaultSize(gtkCast<GtkWindow>(window), kWidth, kHeight);
  gtk.windowSetPosition(gtkCast<GtkWindow>(window), GTK_WIN_POS_CENTER);
  if (GdkPixbuf* icon = programIcon(gtk); icon != nullptr) {
    gtk.windowSetIcon(gtkCast<GtkWindow>(window), icon);
    g_object_unref(icon);
  }
  gtk.containerAdd(gtkCast<GtkContainer>(window), view);
  return window;
}

// The open window of the window process; null once it is closed.
GtkWidget* shownWindow = nullptr;

void windowClosed(GtkWidget*, gpointer) {
  shownWindow = nullptr;
  gtkLibrary()->mainQuit();
}

// A line from the program brings the window to the front; the end of the
// program's input closes it.
gboolean onProgramInput(GIOChannel*, GIOCondition, gpointer) {
  char buffer[64];
  const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
  if (n < 0 && errno == EINTR) return G_SOURCE_CONTINUE;
  if (n > 0) {
    if (shownWindow != nullptr) gtkLibrary()->windowPresent(gtkCast<GtkWindow>(shownWindow));
    return G_SOURCE_CONTINUE;
  }
  if (shownWindow != nullptr) gtkLibrary()->destroy(shownWindow);
  return G_SOURCE_REMOVE;
}

// The first line of the program's input: the page's address. Read a byte at
// a time, so that nothing after it is taken from the requests that follow.
std::optional<std::string> addressFromProgram() {
  constexpr std::size_t kLongestAddress = 2048;
  std::string address;
  char c = 0;
  while (address.size() < kLongestAddress) {
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n') return address;
    address += c;
  }
  return std::nullopt;
}

// Tells the program that the window is on the screen. Standard input is a
// socket the program keeps open for exactly this answer.
void tellProgramShown() {
  const std::string_view answer = panel_window_linux::kShownAnswer;
  (void)::send(STDIN_FILENO, answer.data(), answer.size(), MSG_NOSIGNAL);
}

int showWindow(const std::string& library) {
  const std::optional<std::string> address = addressFromProgram();
  if (!address) return panel_window_linux::kNoWindowExitCode;
  // GTK comes from the system at run time, as WebKitGTK does.
  const GtkLibrary* gtk = gtkLibrary();
  if (gtk == nullptr || gtk->initCheck(nullptr, nullptr) == FALSE) return panel_window_linux::kNoWindowExitCode;
  const std::optional<WebKit> webkit = loadWebKit(library);
  if (!webkit) return panel_window_linux::kNoWindowExitCode;
  windowWebKit = &*webkit;
  windowAddress = *address;
  GtkWidget* window = makeWindow(*gtk, *webkit);
  if (window == nullptr) return panel_window_linux::kNoWindowExitCode;
  shownWindow = window;
  g_signal_connect(window, "destroy", G_CALLBACK(windowClosed), nullptr);
  GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), onProgramInput, nullptr);
  webkit->loadUri(reinterpret_cast<WebKitWebView*>(gtk->binChild(gtkCast<GtkBin>(window))), address->c_str());
  gtk->showAll(window);
  gtk->windowPresent(gtkCast<GtkWindow>(window));
  tellProgramShown();
  gtk->main();
  g_io_channel_unref(input);
  return 0;
}

// The program's side: one window process at a time.
// Whether the environment names a display for a window: without one, a
// window process would load GTK and WebKitGTK only to give up.
bool displayNamed() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    if (const auto value = getEnv(name); value && !value->empty()) return true;
  }
  return false;
}

class ProcessPanelWindow final : public PanelWindow {
 public:
  ProcessPanelWindow(Desktop& desktop, std::function<Result<std::filesystem::path>()> program, std::string library)
      : desktop_(desktop), program_(std::move(program)), library_(std::move(library)) {}

  // An open window closes with the object.
  ~ProcessPanelWindow() override {
    MutexLock lock(mutex_);
    child_.reset();
  }

  ProcessPanelWindow(const ProcessPanelWindow&) = delete;
  ProcessPanelWindow& operator=(const ProcessPanelWindow&) = delete;

  void open(const std::string& address) override EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    // A window that is being made, open or closing: a line asks it to come
    // to the front (one still being made or closing takes no notice).
    if (child_ != nullptr && child_->running()) {
      (void)child_->send("\n");
      return;
    }
    child_.reset();
    if (!displayNamed()) {
      shownAs(Shown::browser);
      lock.unlock();
      (void)desktop_.openSecretAddress(address);
      return;
    }
    const Result<std::filesystem::path> program = program_();
    auto child = program.ok()
                     ? ChildProcess::start(
                           pathToUtf8(program.value()), {panel_window_linux::kWindowArgument, library_},
                           [this, address](int, std::string_view answer) { windowProcessEnded(answer, address); })
                     : Result<std::unique_ptr<ChildProcess>>(program.error());
    if (!child.ok()) {
      shownAs(Shown::browser);
      lock.unlock();  // the browser's page may wait a few seconds for the portal
      (void)desktop_.openSecretAddress(address);
      return;
    }
    child_ = std::move(child).value();
    // A window process that is already gone has its end noticed, and the
    // browser opened, by its own thread.
    (void)child_->send(address + "\n");
  }

  pid_t windowProcess() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return child_ != nullptr && child_->running() ? child_->pid() : 0;
  }

 private:
  // The window process's own thread; takes no lock of ours, since open()
  // may wait for this thread while holding it. A window process that ended
  // before its window showed leaves the request to the browser; the next
  // request tries a window again, since a display or WebKitGTK may be there
  // by then.
  void windowProcessEnded(std::string_view answer, const std::string& address) {
    if (answer.find(panel_window_linux::kShownAnswer) != std::string_view::npos) {
      shownAs(Shown::window);
      closed();
      return;
    }
    shownAs(Shown::browser);
    (void)desktop_.openSecretAddress(address);
  }

  Desktop& desktop_;
  const std::function<Result<std::filesystem::path>()> program_;
  const std::string library_;
  Mutex mutex_;
  std::unique_ptr<ChildProcess> child_ GUARDED_BY(mutex_);
};

}  // namespace

namespace panel_window_linux {

std::unique_ptr<PanelWindow> makeWithProgram(Desktop& desktop, std::filesystem::path program, std::string library) {
  return std::make_unique<ProcessPanelWindow>(
      desktop, [program = std::move(program)] { return Result<std::filesystem::path>(program); }, std::move(library));
}

pid_t windowProcessOf(PanelWindow& window) {
  auto* process = dynamic_cast<ProcessPanelWindow*>(&window);
  return process != nullptr ? process->windowProcess() : 0;
}

}  // namespace panel_window_linux

std::unique_ptr<PanelWindow> makePanelWindow(Desktop& desktop) {
  return std::make_unique<ProcessPanelWindow>(desktop, ownExecutablePath, panel_window_linux::kWebKitLibrary);
}

std::optional<int> runPanelWindowProcess(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != panel_window_linux::kWindowArgument) return std::nullopt;
  if (args.size() > 2) return panel_window_linux::kNoWindowExitCode;
  return showWindow(args.size() == 2 ? args[1] : panel_window_linux::kWebKitLibrary);
}

}  // namespace vrn
