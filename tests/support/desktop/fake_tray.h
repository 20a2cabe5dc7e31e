#pragma once
// A tray that records what the program does with it and lets a test play the
// user: click an item, click the icon, quit. Clicks follow the real trays'
// rule: one is handed over only to a reader that waits for that item at that
// moment, so a test first waits for the reader, then clicks:
//
//   ASSERT_TRUE(fake.clickWhenWaited(*fake.find("Quit")));

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/click_board.h"
#include "desktop/tray.h"
#include "desktop/tray_model.h"

namespace vrn::test {

class FakeTray final : public Tray {
 public:
  FakeTray() = default;
  ~FakeTray() override;
  FakeTray(const FakeTray&) = delete;
  FakeTray& operator=(const FakeTray&) = delete;

  // Calls onReady on a thread of its own, blocks until quit, calls onExit
  // once and returns. The ready thread is joined by the destructor.
  void run(std::function<void()> onReady, std::function<void()> onExit) override;
  void setIcon(std::span<const unsigned char> ico) override;
  void setTooltip(const std::string& text) override;
  TrayItem addItem(const std::string& title, const std::string& tooltip) override;
  TrayItem addCheckItem(const std::string& title, const std::string& tooltip, bool checked) override;
  void addSeparator() override;
  void setTitle(TrayItem item, const std::string& title) override;
  void setEnabled(TrayItem item, bool enabled) override;
  void setChecked(TrayItem item, bool checked) override;
  void setVisible(TrayItem item, bool visible) override;
  void setLeftClick(std::function<void()> handler) override;
  void showIcon() override;
  std::optional<TrayItem> waitClick(std::span<const TrayItem> items) override;
  void quit() override;
  // Once the program has shown the icon: what setIconShown last set, true
  // until then, as on a desktop that shows the icon.
  bool iconShown() override;

  // --- What the program did.

  // The item's current state; an unknown handle fails the test.
  TrayEntry item(TrayItem item) const;
  // Items and separators in creation order, hidden ones included.
  std::vector<TrayEntry> entries() const;
  // The menu as the user sees it: titles of visible items in order, "---"
  // for a separator.
  std::vector<std::string> visibleTitles() const;
  // The first item with this title, hidden or not.
  std::optional<TrayItem> find(const std::string& title) const;
  std::string tooltip() const;
  std::vector<unsigned char> icon() const;
  std::size_t iconSize() const { return icon().size(); }
  bool hasLeftClick() const;
  // Every call in order, one line each, e.g. `setVisible 3 false`.
  std::vector<std::string> calls() const;
  bool quitCalled() const;
  int exitCalls() const;

  // --- What the user does.

  // Clicks the item; true when a waiting reader took the click. A hidden or
  // disabled item or a separator cannot be clicked, exactly as in a real menu.
  bool click(TrayItem item);
  // Waits at most `timeout` for a reader of the item.
  bool waitForReader(TrayItem item, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  bool clickWhenWaited(TrayItem item, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Releases the left button on the icon: runs the handler and returns true,
  // or returns false when none is set (a real tray then opens the menu).
  bool leftClick();
  // Plays a desktop that shows no notification-area icons (false) or one
  // that does (true).
  void setIconShown(bool shown);

 private:
  void record(std::string line);

  TrayModel model_;
  ClickBoard clicks_;

  mutable std::mutex mutex_;
  std::condition_variable quitSignal_;
  std::string tooltip_;
  std::vector<unsigned char> icon_;
  std::function<void()> leftClick_;
  std::vector<std::string> calls_;
  bool quit_ = false;
  bool iconShown_ = true;
  bool iconUp_ = false;  // showIcon was called
  int exitCalls_ = 0;
  std::thread ready_;
};

}  // namespace vrn::test
