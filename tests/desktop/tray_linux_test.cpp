/*
 * Runs the GTK tray on a real display and compares the widgets it builds with what the program
 * asked for. The test's own thread sits in the tray's run() while the ready callback, on another
 * thread, adds and changes items. The callback never touches the menu's widgets itself: it sends
 * its reads to the GTK thread through onGtkThread and keeps the results in locals, which are
 * checked once run() has returned. Each callback has to call quit(), and a Watchdog made before
 * the tray bounds the wait if the loop still does not end.
 */
#include "desktop/tray_linux.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "ui/assets.h"

namespace vrn {
namespace {

using namespace std::chrono_literals;

// Ends the test program when the tray's loop never ends, so that a hang
// shows as a failure instead of a stuck run.
class Watchdog {
 public:
  Watchdog()
      : thread_([this] {
          std::unique_lock lock(mutex_);
          // The predicate covers a done_ set before this wait began, so a quick test is not held
          // for 30 s. False comes back only if done_ is still unset at the limit.
          if (!done_signal_.wait_for(lock, 30s, [&] { return done_; })) {
            std::fprintf(stderr, "the tray did not end within 30 s\n");
            std::fflush(stderr);
            // _Exit runs no destructors, so nothing here waits for the hung loop.
            std::_Exit(1);
          }
        }) {}
  // done_ changes under the mutex, so the thread cannot miss the notice between testing it and
  // going to sleep. The join follows, when thread_ is destroyed.
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_signal_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_signal_;
  bool done_ = false;
  // Declared last: it starts after the mutex, signal and flag exist, and is joined before they are
  // destroyed.
  std::jthread thread_;
};

// Runs f on the GTK thread after every change queued before it.
template <class F>
auto onGtkThread(F f) -> decltype(f()) {
  using Task = std::packaged_task<decltype(f())()>;
  // Shared between this call and the queued source, so the task outlives whichever of the two ends
  // first.
  auto task = std::make_shared<Task>(std::move(f));
  auto result = task->get_future();
  // GLib runs sources of equal priority in the order they were added; the usual idle priority is
  // lower and would let later work pass this.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) {
        (**static_cast<std::shared_ptr<Task>*>(data))();
        return gboolean(G_SOURCE_REMOVE);
      },
      new std::shared_ptr<Task>(task), [](gpointer data) { delete static_cast<std::shared_ptr<Task>*>(data); });
  // Calling this on the GTK thread itself would block the loop that has to run the task, and end
  // here after 10 s.
  if (result.wait_for(10s) != std::future_status::ready) throw std::runtime_error("the GTK thread did not answer");
  return result.get();
}

// The menu as the user sees it: visible children in order, "---" for a
// separator, "[x]"/"[ ]" before check items, "(off)" after disabled ones.
std::vector<std::string> shownMenu(GtkWidget* menu) {
  std::vector<std::string> rows;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* child = children; child != nullptr; child = child->next) {
    GtkWidget* widget = GTK_WIDGET(child->data);
    // Tested first, so a hidden separator leaves no row either.
    if (!gtk_widget_get_visible(widget)) continue;
    if (GTK_IS_SEPARATOR_MENU_ITEM(widget)) {
      rows.emplace_back("---");
      continue;
    }
    std::string row;
    if (GTK_IS_CHECK_MENU_ITEM(widget)) {
      row = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget)) ? "[x] " : "[ ] ";
    }
    row += gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
    if (!gtk_widget_get_sensitive(widget)) row += " (off)";
    rows.push_back(row);
  }
  // Frees the list's nodes only; the widgets belong to the menu.
  g_list_free(children);
  return rows;
}

// Counts hidden children too, so an index here can differ from a row of shownMenu. Null past the
// end.
GtkWidget* childAt(GtkWidget* menu, unsigned index) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  auto* widget = static_cast<GtkWidget*>(g_list_nth_data(children, index));
  g_list_free(children);
  return widget;
}

class TrayLinux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "the GTK tray needs a display";
  }
};

TEST_F(TrayLinux, ItemsFromTheReadyThreadKeepTheirPlaceAndQuitEndsRun) {
  Watchdog watchdog;
  auto tray = tray_linux::makeXembedTray(assets::vrn_icon_ico());
  std::atomic<int> exits = 0;
  std::thread::id readyThread;
  std::vector<std::string> built, reshown;
  int iconWidth = 0;
  // Both start as the opposite of what is expected, so a callback that never gets this far fails
  // the test.
  bool visibleUnshown = true, visibleShown = false;

  tray->run(
      [&] {
        readyThread = std::this_thread::get_id();
        const TrayItem state = tray->addItem("Starting ...", "");
        const TrayItem scan = tray->addItem("", "What the site said");
        const TrayItem alert = tray->addItem("", "Opens the item");
        tray->addSeparator();
        const TrayItem autostart = tray->addCheckItem("Start with Windows", "", true);
        tray->addItem("Quit_now", "");
        tray->setEnabled(state, false);
        tray->setVisible(scan, false);
        tray->setVisible(alert, false);
        tray->setTooltip("VRN Companion 0.6.7");
        built = onGtkThread([&] { return shownMenu(tray_linux::menuOf(*tray)); });
        visibleUnshown = onGtkThread([&] { return tray_linux::iconVisibleOf(*tray); });
        tray->showIcon();
        visibleShown = onGtkThread([&] { return tray_linux::iconVisibleOf(*tray); });

        // The alert is shown before the scan, yet the scan must come out above it: places follow
        // the order of adding, not of showing.
        tray->setTitle(alert, "Alert: Linen Cloth");
        tray->setVisible(alert, true);
        tray->setTitle(scan, "Last scan - accepted");
        tray->setVisible(scan, true);
        tray->setChecked(autostart, false);
        reshown = onGtkThread([&] { return shownMenu(tray_linux::menuOf(*tray)); });
        iconWidth = tray_linux::iconWidthOf(*tray);
        // Two quits at once, and a third after run() has returned, must still give a single exit
        // call.
        std::jthread a([&] { tray->quit(); });
        std::jthread b([&] { tray->quit(); });
      },
      [&] { ++exits; });

  EXPECT_NE(readyThread, std::this_thread::get_id());
  EXPECT_EQ(built, (std::vector<std::string>{"Starting ... (off)", "---", "[x] Start with Windows", "Quit_now"}));
  EXPECT_EQ(reshown, (std::vector<std::string>{"Starting ... (off)", "Last scan - accepted", "Alert: Linen Cloth",
                                               "---", "[ ] Start with Windows", "Quit_now"}));
  tray->quit();
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(tray_linux::menuOf(*tray), nullptr);
  EXPECT_EQ(iconWidth, 48) << "the icon's 48-pixel image";
  EXPECT_FALSE(visibleUnshown) << "the icon showed before its menu was built";
  EXPECT_TRUE(visibleShown);
}

TEST_F(TrayLinux, ActivatingAnItemHandsTheClickToTheReaderAndLeavesTheCheckToTheProgram) {
  Watchdog watchdog;
  auto tray = tray_linux::makeXembedTray(assets::vrn_icon_ico());
  std::optional<TrayItem> clicked;
  std::string checkShown;
  tray->run(
      [&] {
        const TrayItem autostart = tray->addCheckItem("Start with Windows", "", false);
        const std::array<TrayItem, 1> items = {autostart};
        auto reader = std::async(std::launch::async, [&] { return tray->waitClick(items); });
        // Give the reader a moment to wait, then click through GTK itself.
        for (int i = 0; i < 100 && reader.wait_for(10ms) == std::future_status::timeout; ++i) {
          onGtkThread([&] {
            gtk_menu_item_activate(GTK_MENU_ITEM(childAt(tray_linux::menuOf(*tray), 0)));
            return 0;
          });
        }
        if (reader.wait_for(5s) == std::future_status::ready) clicked = reader.get();
        // GTK flips a check item by itself when it is activated; the row must still read "[ ]", as
        // the program never called setChecked.
        checkShown = onGtkThread([&] { return shownMenu(tray_linux::menuOf(*tray)).at(0); });
        // Comes before the wait below, because a reader that saw no click has nothing else here to
        // end it.
        tray->quit();
        if (!clicked) reader.wait();
      },
      [] {});
  EXPECT_EQ(clicked, 1);
  EXPECT_EQ(checkShown, "[ ] Start with Windows");
}

}  // namespace
}  // namespace vrn
