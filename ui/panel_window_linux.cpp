// The Linux panel window: a GTK window holding a WebKitGTK view of the panel
// page. WebKitGTK is loaded only when the first window is asked for, so the
// program's start and its idle memory carry none of it, and a machine
// without WebKitGTK opens the page in the default browser instead.
//
// Every GTK call runs on the GTK thread (the one that runs the default main
// context: the tray's loop). open() may come from any thread; it only
// decides, through the two atomics, whether to make a window or raise the
// open one, and carries that work over as a small task.

#include "ui/panel_window_linux.h"

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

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

// Runs the task on the GTK thread, after what is already queued there.
void onGtkThread(std::function<void()> task) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return gboolean(G_SOURCE_REMOVE);
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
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

// What the callers and the window's tasks share. The window-open flag is 1
// from the moment a window is asked for until that window is gone; the
// window is set only while a complete window is open.
struct WindowState {
  WindowState(Desktop& desktop, std::string library) : desktop(&desktop), library(std::move(library)) {}

  std::atomic<int> open{0};
  std::atomic<GtkWidget*> window{nullptr};

  std::mutex desktopMutex;
  Desktop* desktop;  // null once the PanelWindow is gone

  const std::string library;
  std::optional<WebKit> webkit;  // GTK thread only; loaded at the first window
};

void openInBrowser(WindowState& state, const std::string& address) {
  std::lock_guard lock(state.desktopMutex);
  if (state.desktop != nullptr) (void)state.desktop->openBrowser(address);
}

gboolean noContextMenu(GtkWidget*, gpointer, gpointer, gpointer, gpointer) { return TRUE; }

// Closing destroys the window and, with it, the web view, so the view's web
// process ends; the next open makes everything afresh.
void windowDestroyed(GtkWidget*, gpointer data) {
  auto& state = **static_cast<std::shared_ptr<WindowState>*>(data);
  state.window.store(nullptr);
  state.open.store(0);
}

// The window with its web view, not yet shown; null when no view can be
// made here (no display, no WebKitGTK).
GtkWidget* makeWindow(const std::shared_ptr<WindowState>& state) {
  if (gdk_display_get_default() == nullptr) return nullptr;
  if (!state->webkit) state->webkit = loadWebKit(state->library);
  if (!state->webkit) return nullptr;
  const WebKit& webkit = *state->webkit;

  // A context of its own for each window, kept in memory only: the page
  // keeps nothing worth a profile on disk, and when the window closes the
  // context goes with its view, and so do its helper processes.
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
  g_signal_connect_data(
      window, "destroy", G_CALLBACK(windowDestroyed), new std::shared_ptr<WindowState>(state),
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<WindowState>*>(data); }, GConnectFlags(0));
  return window;
}

// The GTK thread: make the window and show the address, or hand the address
// to the default browser when no window can be made.
void openWindow(const std::shared_ptr<WindowState>& state, const std::string& address) {
  GtkWidget* window = makeWindow(state);
  if (window == nullptr) {
    openInBrowser(*state, address);
    state->window.store(nullptr);
    state->open.store(0);
    return;
  }
  GtkWidget* view = gtk_bin_get_child(GTK_BIN(window));
  state->window.store(window);
  state->webkit->loadUri(reinterpret_cast<WebKitWebView*>(view), address.c_str());
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
}

class GtkPanelWindow final : public PanelWindow {
 public:
  GtkPanelWindow(Desktop& desktop, std::string library)
      : state_(std::make_shared<WindowState>(desktop, std::move(library))) {}

  // An open window closes with the object; a task still queued finds no
  // desktop to fall back on.
  ~GtkPanelWindow() override {
    {
      std::lock_guard lock(state_->desktopMutex);
      state_->desktop = nullptr;
    }
    onGtkThread([state = state_] {
      if (GtkWidget* window = state->window.load(); window != nullptr) gtk_widget_destroy(window);
    });
  }

  GtkPanelWindow(const GtkPanelWindow&) = delete;
  GtkPanelWindow& operator=(const GtkPanelWindow&) = delete;

  void open(const std::string& address) override {
    int closed = 0;
    if (state_->open.compare_exchange_strong(closed, 1)) {
      onGtkThread([state = state_, address] { openWindow(state, address); });
      return;
    }
    // A window is being made or is closing: nothing to raise yet.
    if (state_->window.load() == nullptr) return;
    // The window may close before the task runs, so the task reads it again.
    onGtkThread([state = state_] {
      if (GtkWidget* window = state->window.load(); window != nullptr) gtk_window_present(GTK_WINDOW(window));
    });
  }

  GtkWidget* window() const { return state_->window.load(); }

 private:
  std::shared_ptr<WindowState> state_;
};

}  // namespace

namespace panel_window_linux {

std::unique_ptr<PanelWindow> makeWithLibrary(Desktop& desktop, std::string library) {
  return std::make_unique<GtkPanelWindow>(desktop, std::move(library));
}

GtkWidget* windowOf(PanelWindow& window) {
  auto* gtk = dynamic_cast<GtkPanelWindow*>(&window);
  return gtk != nullptr ? gtk->window() : nullptr;
}

}  // namespace panel_window_linux

std::unique_ptr<PanelWindow> makePanelWindow(Desktop& desktop) {
  return panel_window_linux::makeWithLibrary(desktop, panel_window_linux::kWebKitLibrary);
}

}  // namespace vrn
