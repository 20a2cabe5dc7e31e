#pragma once
// The panel window: the program's only window, a browser view of the panel
// page. At most one is open at a time; when no embedded browser can be
// made, the page opens in the user's default browser instead.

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
};

// The platform's window (WebView2 on Windows, WebKitGTK on Linux); the
// desktop opens the fallback browser.
std::unique_ptr<PanelWindow> makePanelWindow(Desktop& desktop);

// When the program's arguments ask for the window process (Linux: the window
// runs in a process of its own), shows the window until it closes and gives
// the exit code; nothing for the program's ordinary start.
std::optional<int> runPanelWindowProcess(const std::vector<std::string>& args);

}  // namespace vrn
