#include "desktop/forwarding_page_linux.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <stdlib.h>

#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/environment.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/xdg_linux.h"

namespace vrn {

namespace fs = std::filesystem;

namespace {

constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kOpenUri[] = "org.freedesktop.portal.OpenURI";
// Connecting, and the portal's answer (it answers at once; choosing the
// browser comes after): a portal that is first started for the call has
// time enough.
constexpr auto kPortalTimeout = std::chrono::seconds(5);

// The page's name: the program's, and .html, by which the desktop knows to
// hand it to the browser.
constexpr std::string_view kPagePrefix = "vrn-companion-page-";
constexpr std::string_view kPageSuffix = ".html";

// The program ends at once when it quits, so pages of an earlier run may
// still lie in the folder (their secret died with that run): those older
// than a page's lifetime go.
void removeLeftoverPages(const fs::path& folder, std::chrono::milliseconds lifetime) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto oldest = std::chrono::duration_cast<std::chrono::nanoseconds>(now - lifetime).count();
  for (const FolderEntry& entry : listFolder(folder)) {
    const std::string name = pathToUtf8(entry.name);
    if (entry.isFolder || !name.starts_with(kPagePrefix) || !name.ends_with(kPageSuffix)) continue;
    const Result<FileInfo> info = fileInfo(folder / entry.name);
    std::error_code ec;
    if (info.ok() && info.value().modifiedNs < oldest) fs::remove(folder / entry.name, ec);
  }
}

std::string htmlEscaped(const std::string& text) {
  gchar* escaped = g_markup_escape_text(text.c_str(), -1);
  std::string out = escaped;
  g_free(escaped);
  return out;
}

// Cancels a GIO operation at the deadline, from a thread of its own, unless
// it is destroyed first.
class CancelAtDeadline {
 public:
  CancelAtDeadline(GCancellable* cancel, std::chrono::steady_clock::time_point deadline)
      : thread_([this, cancel, deadline] { cancelAt(cancel, deadline); }) {}
  ~CancelAtDeadline() {
    {
      MutexLock lock(mutex_);
      done_ = true;
    }
    changed_.notifyAll();
    thread_.join();
  }
  CancelAtDeadline(const CancelAtDeadline&) = delete;
  CancelAtDeadline& operator=(const CancelAtDeadline&) = delete;

 private:
  void cancelAt(GCancellable* cancel, std::chrono::steady_clock::time_point deadline) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    while (!done_ && changed_.waitUntil(mutex_, deadline)) {
    }
    if (!done_) g_cancellable_cancel(cancel);
  }

  Mutex mutex_;
  CondVar changed_;
  bool done_ GUARDED_BY(mutex_) = false;
  std::thread thread_;  // last: it uses the members above
};

bool callOpenFile(GDBusConnection* bus, int file, GCancellable* cancel) {
  GUnixFDList* files = g_unix_fd_list_new();
  const gint index = g_unix_fd_list_append(files, file, nullptr);  // a copy of the descriptor
  bool opened = false;
  if (index >= 0) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, kPortal, kPortalPath, kOpenUri, "OpenFile", g_variant_new("(sha{sv})", "", index, &options),
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(std::chrono::milliseconds(kPortalTimeout).count()), files, nullptr, cancel, nullptr);
    opened = reply != nullptr;
    if (reply != nullptr) g_variant_unref(reply);
  }
  g_object_unref(files);
  return opened;
}

// A connection of its own rather than the process's shared one: a bus that
// never answers then holds up this call alone, and only until the deadline.
bool openThroughPortal(const std::string& busAddress, int file) {
  GCancellable* cancel = g_cancellable_new();
  bool opened = false;
  {
    const CancelAtDeadline deadline(cancel, std::chrono::steady_clock::now() + kPortalTimeout);
    GDBusConnection* bus =
        g_dbus_connection_new_for_address_sync(busAddress.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, cancel, nullptr);
    if (bus != nullptr) {
      opened = callOpenFile(bus, file, cancel);
      g_object_unref(bus);
    }
  }
  g_object_unref(cancel);
  return opened;
}

}  // namespace

std::string forwardingPageText(const std::string& address) {
  // No script: the refresh and the link need nothing the browser may have
  // switched off. The address goes nowhere else, not even into the title.
  const std::string target = htmlEscaped(address);
  return "<!DOCTYPE html>\n"
         "<html><head><meta charset=\"utf-8\">\n"
         "<meta http-equiv=\"refresh\" content=\"0; url=" +
         target +
         "\">\n"
         "<title>VRN Companion</title></head>\n"
         "<body><p><a href=\"" +
         target + "\">Open VRN Companion</a></p></body></html>\n";
}

ForwardingPages::~ForwardingPages() {
  MutexLock lock(mutex_);
  ending_ = true;
  changed_.notifyAll();
  if (removing_) return;  // the task removes them all now
  std::error_code ec;
  for (const Kept& page : kept_) fs::remove(page.path, ec);
  kept_.clear();
}

Result<ForwardingPage> ForwardingPages::write(const std::string& address) {
  const std::optional<fs::path> folder = xdg::runtimeDir();
  if (!folder) return Error("no private folder for the page");
  removeLeftoverPages(*folder, lifetime_);
  // A new file under a name nobody could have made first, 0600.
  std::string name = pathToUtf8(*folder) + "/" + std::string(kPagePrefix) + "XXXXXX" + std::string(kPageSuffix);
  UniqueFd written(::mkostemps(name.data(), static_cast<int>(kPageSuffix.size()), O_CLOEXEC));
  if (!written.valid()) return Error("the page cannot be written");
  ForwardingPage page{pathFromUtf8(name), {}};
  keep(page.path);
  if (!writeAll(written.get(), forwardingPageText(address)).ok() || !written.close()) {
    return Error("the page cannot be written");
  }
  page.file.reset(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!page.file.valid()) return Error("the page cannot be read");
  return page;
}

void ForwardingPages::keep(const fs::path& path) {
  MutexLock lock(mutex_);
  kept_.push_back({path, std::chrono::steady_clock::now() + lifetime_});
  changed_.notifyAll();
  if (removing_) return;
  try {
    remover_.start([this] { removeWhenDue(); });
    removing_ = true;
  } catch (const std::system_error&) {
    // No thread: the page goes with the object.
  }
}

void ForwardingPages::removeWhenDue() {
  MutexLock lock(mutex_);
  while (!kept_.empty()) {
    const Kept& oldest = kept_.front();
    if (!ending_ && std::chrono::steady_clock::now() < oldest.due) {
      changed_.waitUntil(mutex_, oldest.due);
      continue;
    }
    std::error_code ec;
    fs::remove(oldest.path, ec);
    kept_.pop_front();
  }
  removing_ = false;
}

bool openFileThroughPortal(int file) {
  // Without a session bus there is no portal, and none is started for it.
  const std::optional<std::string> busAddress = getEnv("DBUS_SESSION_BUS_ADDRESS");
  if (!busAddress || busAddress->empty()) return false;
  try {
    return openThroughPortal(*busAddress, file);
  } catch (const std::system_error&) {
    return false;  // no thread to keep the deadline
  }
}

}  // namespace vrn
