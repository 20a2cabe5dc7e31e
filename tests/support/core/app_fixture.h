#pragma once
// The App as the subsystems' tests start from it: its settings file in a
// sandbox under a home of its own, the fake service as its site, and every
// state line it reports kept in `lines`. Connecting it and giving it a game
// folder are one call each:
//
//   class AddonData : public test::AppTest {
//     void SetUp() override {
//       connect();
//       useGameFolder();
//     }
//   };
//
// The setters change the App's record under its lock and in memory only: no
// settings file is written, unlike App's own setters (SetWoW and the rest),
// which save. recordOf and changeRecord do the same for any App, such as one
// restarted on the same settings or the running program's.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app.h"
#include "tests/support/base/sandbox.h"
#include "tests/support/net/fake_service.h"

namespace vrn::test {

// What the App's lock guards and the tests read or plant: a copy, taken
// under the lock.
struct AppRecord {
  Config cfg;
  std::string identity;
  std::string lastSent;
  bool lastTaken = false;
  App::Clock::time_point scanTaken{};
  std::int64_t picksMarket = 0;
};

AppRecord recordOf(const App& app);
// Hands `change` a copy of the record and puts it back, all under the lock;
// nothing is saved. `change` must not call the App, whose lock it holds.
void changeRecord(App& app, const std::function<void(AppRecord&)>& change);

class AppFixture {
 public:
  AppFixture();

  IsolatedHome home;
  Sandbox dir;
  FakeService service;
  const std::filesystem::path settings = dir / "VRN/config.json";
  // The game folder that useGameFolder() makes and sets.
  const std::filesystem::path gameFolder = dir / "game";
  // Every state line, oldest first; kept without a lock, for tests whose
  // lines are reported on the test's own thread.
  std::vector<std::string> lines;
  // The lines put back on the state line as no new event, oldest first.
  std::vector<std::string> restated;
  std::unique_ptr<App> app;

  // Pairs the App with the key.
  void connect(const std::string& key = "k1");
  // Makes gameFolder a game folder (with its _forever_) and sets it.
  void useGameFolder();
  // Sets the game folder, whether or not it is one; an empty path clears it.
  void setGameFolder(const std::filesystem::path& folder);
  // The service's name for the account, as Identify leaves it.
  void setIdentity(const std::string& identity);
  void change(const std::function<void(AppRecord&)>& change) { changeRecord(*app, change); }
  AppRecord record() const { return recordOf(*app); }
  Config config() const { return record().cfg; }

  // Another App against the same service: on the same settings file, as
  // after a restart, or on a file of its own.
  std::unique_ptr<App> restart() const { return newApp(settings); }
  std::unique_ptr<App> newApp(const std::filesystem::path& settingsFile) const;
};

// The fixture as the base of a test class (TEST_F).
class AppTest : public ::testing::Test, public AppFixture {};

}  // namespace vrn::test
