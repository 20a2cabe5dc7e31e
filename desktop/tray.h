#pragma once
// The tray facility: an icon in the notification area with a pop-up menu.
// Every operation may be called from any thread once the ready callback has
// begun; the platform file carries each call to the thread that owns the UI.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace vrn {

// Handle of a menu item, as returned by addItem / addCheckItem.
using TrayItem = int;

// The longest tooltip the icon shows, in characters; callers cut before the call.
inline constexpr std::size_t kTooltipLimit = 127;

class Tray {
 public:
  virtual ~Tray() = default;

  // Occupies the calling (main) thread with the platform's message loop. Once
  // the icon and an empty menu exist it calls onReady on a thread of its own;
  // it calls onExit once when the tray quits, and returns when the loop ends.
  // A tray whose panel draws the menu shows the icon only from showIcon on.
  virtual void run(std::function<void()> onReady, std::function<void()> onExit) = 0;

  // The bytes of an .ico file.
  virtual void setIcon(std::span<const unsigned char> ico) = 0;
  virtual void setTooltip(const std::string& text) = 0;

  // Append an enabled, visible item to the end of the menu.
  virtual TrayItem addItem(const std::string& title, const std::string& tooltip) = 0;
  virtual TrayItem addCheckItem(const std::string& title, const std::string& tooltip, bool checked) = 0;
  virtual void addSeparator() = 0;

  // Shown at once, in place. A hidden item leaves the menu; shown again it
  // returns to its own place, so the menu's order never changes.
  virtual void setTitle(TrayItem item, const std::string& title) = 0;
  virtual void setEnabled(TrayItem item, bool enabled) = 0;
  virtual void setChecked(TrayItem item, bool checked) = 0;
  virtual void setVisible(TrayItem item, bool visible) = 0;

  // When set, releasing the left button on the icon calls the handler instead
  // of opening the menu. A right click always opens the menu.
  virtual void setLeftClick(std::function<void()> handler) = 0;

  // Puts the icon before the player once the program has built its menu and
  // chosen what a left click does. Some panels read an icon's properties only
  // once, as it appears, and a menu still being built would show empty (the
  // keyring may hold start-up for seconds before it). A platform whose icon
  // reads the menu and the handler at each click keeps this default.
  virtual void showIcon() {}

  // Waits for a click on one of the given items and returns it. A click is
  // handed only to a reader that waits at that moment: clicks are never
  // queued, and a click while nobody waits is lost. Returns nothing once the
  // tray has quit.
  virtual std::optional<TrayItem> waitClick(std::span<const TrayItem> items) = 0;

  // Removes the icon, closes the menu, calls onExit once and ends the message
  // loop so that run returns. Every call goes through one run-once guard.
  virtual void quit() = 0;

  // Whether the desktop shows the icon at this moment. Some desktops show no
  // notification-area icons at all (GNOME without an extension for them);
  // there the program's only way in would be invisible, so it offers its
  // window instead. A platform whose icon always shows keeps this default.
  virtual bool iconShown() { return true; }
};

// The platform's tray (Win32 notification icon, or AppIndicator on Linux),
// showing the given .ico until setIcon changes it, so that the icon's place
// is never blank.
std::unique_ptr<Tray> makeTray(std::span<const unsigned char> firstIcon);

}  // namespace vrn
