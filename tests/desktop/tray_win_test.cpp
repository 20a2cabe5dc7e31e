/*
 * Checks the Windows tray on two levels. The menu and tooltip builders are called directly, with a
 * TrayModel or a text and no running tray. The whole tray runs its loop on a std::async thread,
 * while the test posts to its hidden window the messages a mouse on the icon would cause. Answers
 * come back through promises and futures, and finishesInTime bounds the wait for run() to end,
 * since the destructor of such a future would otherwise block for as long as the loop lives.
 */
#include "desktop/tray_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "base/wide_text_win.h"
#include "desktop/tray.h"
#include "ui/assets.h"

namespace vrn {
namespace {

using namespace std::chrono_literals;

// One menu row as Windows reports it. The defaulted comparison lets a whole menu be checked
// against a list of expected rows.
struct MenuRow {
  std::string title;  // "---" for a separator
  UINT id;
  bool grayed;
  bool checked;
  bool operator==(const MenuRow&) const = default;
};

// GoogleTest finds this operator through the argument's namespace and prints readable rows when a
// comparison fails.
std::ostream& operator<<(std::ostream& out, const MenuRow& row) {
  return out << "{" << row.title << " #" << row.id << (row.grayed ? " grayed" : "") << (row.checked ? " checked" : "")
             << "}";
}

// Reads the menu back through the same calls a screen reader would use.
std::vector<MenuRow> readMenu(HMENU menu) {
  std::vector<MenuRow> rows;
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    // Read by position, because separators carry no number of their own to look them up by.
    const UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
    if ((state & MF_SEPARATOR) != 0) {
      rows.push_back({"---", 0, false, false});
      continue;
    }
    // The buffer holds 255 units and the closing null; a longer title would come back cut.
    wchar_t text[256] = {};
    GetMenuStringW(menu, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
    rows.push_back({fromWide(text), GetMenuItemID(menu, i), (state & MF_GRAYED) != 0, (state & MF_CHECKED) != 0});
  }
  return rows;
}

std::vector<MenuRow> popupFor(const TrayModel& model) {
  const auto entries = model.entries();
  HMENU menu = tray_win::buildPopupMenu(entries);
  EXPECT_NE(menu, nullptr);
  auto rows = readMenu(menu);
  // The rows are copies, so the menu can go before they are returned.
  DestroyMenu(menu);
  return rows;
}

TEST(TrayWinMenu, HiddenItemsComeBackToTheirOwnPlace) {
  TrayModel model;
  const TrayItem state = model.add(TrayItemKind::normal, "Starting ...", "", false);
  const TrayItem scan = model.add(TrayItemKind::normal, "", "What the site said", false);
  const TrayItem alert = model.add(TrayItemKind::normal, "", "Opens the item", false);
  model.add(TrayItemKind::separator, "", "", false);
  const TrayItem autostart = model.add(TrayItemKind::check, "Start with Windows", "", true);
  const TrayItem quit = model.add(TrayItemKind::normal, "Quit & leave", "", false);
  model.setEnabled(state, false);
  model.setVisible(scan, false);
  model.setVisible(alert, false);

  // Each row's id is the number the model gave the item, so hiding neighbours does not shift it. A
  // single "&" in menu text marks an access key, hence the doubled one in the expected title.
  EXPECT_EQ(popupFor(model), (std::vector<MenuRow>{{"Starting ...", UINT(state), true, false},
                                                   {"---", 0, false, false},
                                                   {"Start with Windows", UINT(autostart), false, true},
                                                   {"Quit && leave", UINT(quit), false, false}}));

  // Shown in the opposite order from the hiding: each still lands in its own place.
  model.setTitle(alert, "Alert: Linen Cloth");
  model.setVisible(alert, true);
  model.setTitle(scan, "Last scan - accepted");
  model.setVisible(scan, true);
  model.setChecked(autostart, false);
  model.setVisible(state, false);
  EXPECT_EQ(popupFor(model), (std::vector<MenuRow>{{"Last scan - accepted", UINT(scan), false, false},
                                                   {"Alert: Linen Cloth", UINT(alert), false, false},
                                                   {"---", 0, false, false},
                                                   {"Start with Windows", UINT(autostart), false, false},
                                                   {"Quit && leave", UINT(quit), false, false}}));
}

// The limit leaves room for the closing null in the 128-unit tip field of NOTIFYICONDATAW. Lengths
// count UTF-16 units, not bytes: in the first case 19 units, the line break and the 4 of the name
// make 24, though "ö" takes two bytes in UTF-8. With 125 letters the sword fills units 126 and 127
// and the "b" is dropped; with 126 letters it would need 128, so the result stops at 126.
TEST(TrayWinTooltip, IsCutTo127UnitsWithoutSplittingASurrogatePair) {
  const std::string sword = "\xF0\x9F\x97\xA1";  // U+1F5E1, two UTF-16 units
  struct Case {
    std::string text;
    std::size_t units;
    wchar_t last;
  };
  const Case cases[] = {
      {"VRN Companion 0.6.7\nJörg", 24, L'g'},
      {std::string(127, 'a'), 127, L'a'},
      {std::string(200, 'a'), 127, L'a'},
      {std::string(125, 'a') + sword + "b", 127, 0xDDE1},  // the pair fits exactly
      {std::string(126, 'a') + sword, 126, L'a'},          // half a pair would be left: both go
  };
  for (const Case& c : cases) {
    const std::wstring tip = tray_win::cutTooltip(c.text);
    // A wrong size ends the test here, so back() is not called on an empty string.
    ASSERT_EQ(tip.size(), c.units) << c.text;
    EXPECT_EQ(tip.back(), c.last) << c.text;
  }
}

// Ends the test program when a tray never returns, so that a hang shows as
// a failure instead of a stuck run.
template <class T>
void finishesInTime(std::future<T>& future, const char* what) {
  // Only waits and takes nothing out, so the caller can still call get() on the future afterwards.
  if (future.wait_for(20s) == std::future_status::ready) return;
  std::fprintf(stderr, "%s did not end within 20 s\n", what);
  std::fflush(stderr);
  // Returning with a failed check would not help: destroying an unfinished std::async future waits
  // for the same hang.
  std::_Exit(1);
}

TEST(TrayWin, QuitFromTwoThreadsEndsRunAndCallsOnExitOnce) {
  auto tray = makeTray(assets::vrn_icon_ico());
  std::atomic<int> exits = 0;
  std::promise<std::optional<TrayItem>> afterQuit;
  std::promise<std::thread::id> readyThread;
  auto running = std::async(std::launch::async, [&] {
    tray->run(
        [&] {
          readyThread.set_value(std::this_thread::get_id());
          // Longer than the tooltip limit, so the cut is also used on a live icon.
          tray->setTooltip(std::string(300, 'x'));
          tray->addItem("Quit", "");
          std::jthread a([&] { tray->quit(); });
          std::jthread b([&] { tray->quit(); });
          // Joined here so that both quits have returned before waitClick is called; it must then
          // give nullopt rather than wait for a click that cannot come.
          a.join();
          b.join();
          const std::array<TrayItem, 1> items = {1};
          afterQuit.set_value(tray->waitClick(items));
        },
        [&] { ++exits; });
    return std::this_thread::get_id();
  });
  finishesInTime(running, "run");
  auto ready = readyThread.get_future();
  finishesInTime(ready, "the ready callback");
  EXPECT_NE(running.get(), ready.get());
  auto after = afterQuit.get_future();
  finishesInTime(after, "waitClick after quit");
  EXPECT_EQ(after.get(), std::nullopt);
  // Quitting a tray whose run() has returned must not call the exit callback again.
  tray->quit();
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(FindWindowW(tray_win::kWindowClass, nullptr), nullptr) << "the hidden window is gone";
}

// The early request must be remembered: run() has to end without another quit and still call the
// exit callback once.
TEST(TrayWin, QuitBeforeTheLoopStillEndsRun) {
  auto tray = makeTray(assets::vrn_icon_ico());
  tray->quit();
  std::atomic<int> exits = 0;
  auto running = std::async(std::launch::async, [&] { tray->run([] {}, [&] { ++exits; }); });
  finishesInTime(running, "run");
  EXPECT_EQ(exits, 1);
}

// Runs a tray on a thread of its own and hands its hidden window to the test.
class RunningTray : public ::testing::Test {
 protected:
  void SetUp() override {
    tray = makeTray(assets::vrn_icon_ico());
    std::promise<void> ready;
    running = std::async(std::launch::async, [&] { tray->run([&] { ready.set_value(); }, [] {}); });
    ASSERT_EQ(ready.get_future().wait_for(20s), std::future_status::ready);
    // A message-only window is found only under HWND_MESSAGE, a top-level one only under a null
    // parent, so the parent to search is picked by whether DISPLAY is set.
    window = FindWindowExW(std::getenv("DISPLAY") == nullptr ? HWND_MESSAGE : nullptr, nullptr, tray_win::kWindowClass,
                           nullptr);
    ASSERT_NE(window, nullptr);
  }

  void TearDown() override {
    // GoogleTest calls this after a skipped test or a failed SetUp as well, so the loop is stopped
    // on those paths too. A test may already have called quit itself.
    tray->quit();
    finishesInTime(running, "run");
  }

  // The message carries 1 in wParam and the mouse message in lParam. Posting returns at once, and
  // the tray's thread handles the messages in the order they were posted.
  void iconMessage(UINT mouse) { PostMessageW(window, tray_win::kIconMessage, 1, static_cast<LPARAM>(mouse)); }

  std::unique_ptr<Tray> tray;
  // Declared after tray and so destroyed before it: the thread behind it uses the tray until run()
  // returns.
  std::future<void> running;
  HWND window = nullptr;
};

TEST_F(RunningTray, LeftButtonReleaseCallsTheHandlerOnTheTrayThread) {
  std::promise<DWORD> called;
  tray->setLeftClick([&] { called.set_value(GetCurrentThreadId()); });
  // The press alone must not call the handler: with the release following, it would run twice and
  // the second set_value would throw.
  iconMessage(WM_LBUTTONDOWN);
  iconMessage(WM_LBUTTONUP);
  auto thread = called.get_future();
  ASSERT_EQ(thread.wait_for(10s), std::future_status::ready);
  // The thread that owns the hidden window is the one running the tray's loop.
  EXPECT_EQ(thread.get(), GetWindowThreadProcessId(window, nullptr));
}

TEST_F(RunningTray, AChosenMenuItemReachesTheWaitingReader) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "the pop-up menu needs a display";
  const TrayItem state = tray->addItem("Starting ...", "");
  const TrayItem hidden = tray->addItem("Alert", "");
  const TrayItem send = tray->addItem("Send scans now", "");
  tray->setVisible(state, false);
  tray->setVisible(hidden, false);
  // The reader watches two items, so the answer also shows that it gets the item's number and not
  // its index in this array.
  const std::array<TrayItem, 2> items = {hidden, send};
  auto reader = std::async(std::launch::async, [&] { return tray->waitClick(items); });

  // The right button opens the menu; the keys choose its only item.
  iconMessage(WM_RBUTTONUP);
  HWND menu = nullptr;
  for (int i = 0; i < 200 && menu == nullptr; ++i) {
    std::this_thread::sleep_for(50ms);
    // "#32768" is the system's window class for pop-up menus. Looking every 50 ms up to 200 times
    // gives the menu about 10 s to open.
    menu = FindWindowW(L"#32768", nullptr);
  }
  ASSERT_NE(menu, nullptr) << "the menu never opened";
  // While a menu is open, its modal loop takes messages from the queue of the thread that opened
  // it, so keys posted to the tray's window steer the menu. One step down lands on the only
  // visible item, and Return chooses it.
  PostMessageW(window, WM_KEYDOWN, VK_DOWN, 0);
  PostMessageW(window, WM_KEYDOWN, VK_RETURN, 0);
  if (reader.wait_for(10s) != std::future_status::ready) {
    // Releases the reader, whose future would otherwise block in its destructor when FAIL leaves
    // the test.
    tray->quit();
    FAIL() << "no click arrived";
  }
  EXPECT_EQ(reader.get(), send);
}

}  // namespace
}  // namespace vrn
