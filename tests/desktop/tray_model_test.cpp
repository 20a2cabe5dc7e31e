#include "desktop/tray_model.h"

#include <gtest/gtest.h>

namespace vrn {
namespace {

// A setter reports a change only when the entry really differs: the Linux
// tray refreshes its widgets on that report, and an idle program calls the
// setters with the same values after every job.
TEST(TrayModel, SettersReportOnlyRealChanges) {
  TrayModel model;
  const TrayItem item = model.add(TrayItemKind::normal, "Send scans now", "", false);
  const TrayItem check = model.add(TrayItemKind::check, "Start with Windows", "", false);
  const TrayItem separator = model.add(TrayItemKind::separator, {}, {}, false);

  EXPECT_FALSE(model.setTitle(item, "Send scans now"));
  EXPECT_TRUE(model.setTitle(item, "Send"));
  EXPECT_FALSE(model.setTitle(item, "Send"));
  EXPECT_FALSE(model.setVisible(item, true));
  EXPECT_TRUE(model.setVisible(item, false));
  EXPECT_FALSE(model.setVisible(item, false));
  EXPECT_TRUE(model.setEnabled(item, false));
  EXPECT_FALSE(model.setEnabled(item, false));
  EXPECT_TRUE(model.setChecked(check, true));
  EXPECT_FALSE(model.setChecked(check, true));
  // A plain item has no check mark, so checking it changes nothing.
  EXPECT_FALSE(model.setChecked(item, true));
  EXPECT_FALSE(model.setTitle(separator, "x"));
  EXPECT_FALSE(model.setVisible(99, false));

  const auto entry = model.entry(item);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->title, "Send");
  EXPECT_FALSE(entry->visible);
  EXPECT_FALSE(entry->enabled);
  EXPECT_FALSE(entry->checked);
  EXPECT_TRUE(model.entry(check)->checked);
}

// Every tray hands a click on to the program only for an entry that can be
// clicked: a hidden or disabled item, or a separator, stays silent.
TEST(TrayModel, OnlyEnabledVisibleItemsAreClickable) {
  struct Case {
    TrayItemKind kind;
    bool enabled;
    bool visible;
    bool clickable;
  };
  const Case cases[] = {
      {TrayItemKind::normal, true, true, true},   {TrayItemKind::check, true, true, true},
      {TrayItemKind::normal, false, true, false}, {TrayItemKind::normal, true, false, false},
      {TrayItemKind::check, false, false, false}, {TrayItemKind::separator, true, true, false},
  };
  for (const Case& c : cases) {
    TrayModel model;
    const TrayItem item = model.add(c.kind, "Item", "", false);
    model.setEnabled(item, c.enabled);
    model.setVisible(item, c.visible);
    EXPECT_EQ(model.entry(item)->clickable(), c.clickable)
        << static_cast<int>(c.kind) << " enabled " << c.enabled << " visible " << c.visible;
  }
}

}  // namespace
}  // namespace vrn
