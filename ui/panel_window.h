#pragma once
// The panel window: the program's only window, a browser view of the panel
// page. At most one is open at a time; when no embedded browser can be
// made, the page opens in the user's default browser instead.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/desktop.h"

namespace vrn {

class PanelWindow {
 public:
  virtual ~PanelWindow() = default;

  // Opens a window showing the address, or brings the open one back and to
  // the front. Returns at once and never waits for the window. While a
  // window is being made or is closing, a call has no effect.
  virtual void open(const std::string& address) = 0;

  // Called, on a thread of the window's, each time the player has closed a
  // window that was on the screen. Set before the first open.
  void setOnClosed(std::function<void()> handler) { onClosed_ = std::move(handler); }

  // How the last request was shown: in a window, in the default browser
  // because no window could be made, or not yet asked.
  enum class Shown { notYet, window, browser };
  Shown lastShown() const { return lastShown_.load(); }

 protected:
  void closed() const {
    if (onClosed_) onClosed_();
  }
  void shownAs(Shown how) { lastShown_.store(how); }

 private:
  std::function<void()> onClosed_;
  std::atomic<Shown> lastShown_{Shown::notYet};
};

// The platform's window (WebView2 on Windows, WebKitGTK on Linux); the
// desktop opens the fallback browser.
std::unique_ptr<PanelWindow> makePanelWindow(Desktop& desktop);

// When the program's arguments ask for the window process (Linux: the window
// runs in a process of its own), shows the window until it closes and gives
// the exit code; nothing for the program's ordinary start.
std::optional<int> runPanelWindowProcess(const std::vector<std::string>& args);

}  // namespace vrn
