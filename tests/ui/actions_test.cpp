#include "ui/actions.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "ui/assets.h"

namespace vrn {
namespace {

TEST(Actions, EveryActionHasANameOfItsOwnAndNamesRoundTrip) {
  std::set<std::string_view> names;
  for (const auto& [action, name] : kActionNames) {
    EXPECT_FALSE(name.empty());
    EXPECT_TRUE(names.insert(name).second) << "named twice: " << name;
    EXPECT_EQ(actionName(action), name);
    EXPECT_EQ(actionNamed(name), action) << name;
  }
  for (const char* name : {"", "exit", "window", "Send", "send ", "send/", "alert?arg=1"}) {
    EXPECT_EQ(actionNamed(name), std::nullopt) << name;
  }
}

// The page and the program agree on the names: every name the page sends is
// an action, and every action can be asked for from the page.
TEST(Actions, ThePanelPageSendsEveryActionByItsName) {
  const auto html = assets::panel_html();
  const std::string page(reinterpret_cast<const char*>(html.data()), html.size());
  const std::regex sent(R"((?:data-do="|data-toggle="|act\(')([^"']*))");
  std::set<std::string> fromPage;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), sent); it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1];
    fromPage.insert(name);
    EXPECT_TRUE(actionNamed(name)) << "the page sends an unknown action: " << name;
  }
  for (const auto& [action, name] : kActionNames) EXPECT_TRUE(fromPage.contains(std::string(name))) << name;
}

}  // namespace
}  // namespace vrn
