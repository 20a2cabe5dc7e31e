// The Linux panel window: a GTK window holding a WebKitGTK view of the panel
// page, shown by a process of its own: the program started once more with
// "--panel-window ADDRESS". WebKitGTK is loaded only there, so the program
// itself never carries any of it, and once the window closes its process
// ends and every byte of it is given back. The program tells the window
// process to come to the front by a line on its standard input; the end of
// that input (the program quit or died) closes the window. A window process
// that cannot make a window (no display, no WebKitGTK) says so by its exit
// code, and the page opens in the default browser instead.

#include "ui/panel_window_linux.h"

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/child_process_linux.h"
#include "base/own_executable.h"
#include "base/paths.h"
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
};

template <class Function>
bool resolve(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

// The library stays loaded once it is: WebKit leaves threads and exit
// handlers behind that an unloaded library would pull out from under them.
std::optional<WebKit> loadWebKit(const std::string& library) {
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::nullopt;
  WebKit webkit;
  const bool found = resolve(handle, "webkit_web_context_new_ephemeral", webkit.newEphemeralContext) &&
                     resolve(handle, "webkit_web_view_new_with_context", webkit.newView) &&
                     resolve(handle, "webkit_web_view_get_settings", webkit.settingsOf) &&
                     resolve(handle, "webkit_settings_set_enable_developer_extras", webkit.setDeveloperExtras) &&
                     resolve(handle, "webkit_web_view_load_uri", webkit.loadUri);
  if (!found) return std::nullopt;
  return webkit;
}

// The program's icon, from the .ico compiled into it; null when GdkPixbuf
// cannot read it.
GdkPixbuf* programIcon() {
  const auto ico = assets::vrn_icon_ico();
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("ico", nullptr);
  if (loader == nullptr) return nullptr;
  const bool read = gdk_pixbuf_loader_write(loader, ico.data(), ico.size(), nullptr) != FALSE;
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr) != FALSE;
  GdkPixbuf* icon = read && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (icon != nullptr) g_object_ref(icon);
  g_object_unref(loader);
  return icon;
}

gboolean noContextMenu(GtkWidget*, gpointer, gpointer, gpointer, gpointer) { return TRUE; }

// The window with its web view, not yet shown; null when no view can be
// made.
GtkWidget* makeWindow(const WebKit& webkit) {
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

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), kTitle);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  if (GdkPixbuf* icon = programIcon(); icon != nullptr) {
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  return window;
}

// The open window of the window process; null once it is closed.
GtkWidget* shownWindow = nullptr;

void windowClosed(GtkWidget*, gpointer) {
  shownWindow = nullptr;
  gtk_main_quit();
}

// A line from the program brings the window to the front; the end of the
// program's input closes it.
gboolean onProgramInput(GIOChannel*, GIOCondition, gpointer) {
  char buffer[64];
  const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
  if (n < 0 && errno == EINTR) return G_SOURCE_CONTINUE;
  if (n > 0) {
    if (shownWindow != nullptr) gtk_window_present(GTK_WINDOW(shownWindow));
    return G_SOURCE_CONTINUE;
  }
  if (shownWindow != nullptr) gtk_widget_destroy(shownWindow);
  return G_SOURCE_REMOVE;
}

int showWindow(const std::string& address, const std::string& library) {
  if (gtk_init_check(nullptr, nullptr) == FALSE) return panel_window_linux::kNoWindowExitCode;
  const std::optional<WebKit> webkit = loadWebKit(library);
  if (!webkit) return panel_window_linux::kNoWindowExitCode;
  GtkWidget* window = makeWindow(*webkit);
  if (window == nullptr) return panel_window_linux::kNoWindowExitCode;
  shownWindow = window;
  g_signal_connect(window, "destroy", G_CALLBACK(windowClosed), nullptr);
  GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), onProgramInput, nullptr);
  webkit->loadUri(reinterpret_cast<WebKitWebView*>(gtk_bin_get_child(GTK_BIN(window))), address.c_str());
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_main();
  g_io_channel_unref(input);
  return 0;
}

// The program's side: one window process at a time.
class ProcessPanelWindow final : public PanelWindow {
 public:
  ProcessPanelWindow(Desktop& desktop, std::function<Result<std::filesystem::path>()> program, std::string library)
      : desktop_(desktop), program_(std::move(program)), library_(std::move(library)) {}

  // An open window closes with the object.
  ~ProcessPanelWindow() override {
    std::lock_guard lock(mutex_);
    child_.reset();
  }

  ProcessPanelWindow(const ProcessPanelWindow&) = delete;
  ProcessPanelWindow& operator=(const ProcessPanelWindow&) = delete;

  void open(const std::string& address) override {
    std::lock_guard lock(mutex_);
    // A window that is being made, open or closing: a line asks it to come
    // to the front (one still being made or closing takes no notice).
    if (child_ != nullptr && child_->running()) {
      (void)child_->send("\n");
      return;
    }
    child_.reset();
    if (noWindow_.load()) {
      (void)desktop_.openBrowser(address);
      return;
    }
    const Result<std::filesystem::path> program = program_();
    auto child = program.ok() ? ChildProcess::start(pathToUtf8(program.value()),
                                                    {panel_window_linux::kWindowArgument, address, library_},
                                                    [this, address](int code) { windowProcessEnded(code, address); })
                              : Result<std::unique_ptr<ChildProcess>>(program.error());
    if (!child.ok()) {
      (void)desktop_.openBrowser(address);
      return;
    }
    child_ = std::move(child).value();
  }

  pid_t windowProcess() {
    std::lock_guard lock(mutex_);
    return child_ != nullptr && child_->running() ? child_->pid() : 0;
  }

 private:
  // The window process's own thread; takes no lock of ours, since open()
  // may wait for this thread while holding it.
  void windowProcessEnded(int code, const std::string& address) {
    if (code != panel_window_linux::kNoWindowExitCode) return;
    // What failed once (no display, no WebKitGTK) fails again: later
    // requests go to the browser at once.
    noWindow_ = true;
    (void)desktop_.openBrowser(address);
  }

  Desktop& desktop_;
  const std::function<Result<std::filesystem::path>()> program_;
  const std::string library_;
  std::atomic<bool> noWindow_{false};
  std::mutex mutex_;
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace

namespace panel_window_linux {

std::unique_ptr<PanelWindow> makeWithProgram(Desktop& desktop, std::filesystem::path program, std::string library) {
  return std::make_unique<ProcessPanelWindow>(
      desktop, [program] { return Result<std::filesystem::path>(program); }, std::move(library));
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
  if (args.size() < 2 || args.size() > 3) return panel_window_linux::kNoWindowExitCode;
  return showWindow(args[1], args.size() == 3 ? args[2] : panel_window_linux::kWebKitLibrary);
}

}  // namespace vrn
