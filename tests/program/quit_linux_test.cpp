#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "program/program.h"
#include "tests/program/program_fixture.h"
#include "tests/support/base/silent_bus_linux.h"

namespace vrn {
namespace {

using namespace std::chrono_literals;
using test::ProgramTest;

// Automatic updates switched off from the panel just before the tray quits,
// while the keyring does not answer: the quit path waits for the save, and
// no longer than it is told to.
TEST_F(ProgramTest, QuittingWaitsForASaveUnderWay) {
  startWith(R"({"key": "k1"})");
  runOnWorker([] {});
  const test::SilentBus bus(dir / "silent-bus");
  ASSERT_FALSE(bus.address().empty());
  const test::ScopedEnv silentBus{"DBUS_SESSION_BUS_ADDRESS", bus.address()};
  std::jthread panelRequest([this] { program->runAction(Action::Auto, ""); });
  for (int wait = 0; wait < 3000 && bus.connections() == 0; ++wait) std::this_thread::sleep_for(10ms);
  ASSERT_GT(bus.connections(), 0) << "the save never asked the keyring";

  EXPECT_FALSE(program->waitForSaves(100ms)) << "the keyring holds the save for seconds";
  EXPECT_TRUE(program->waitForSaves(60s));
  EXPECT_NE(test::readFile(dir / "VRN/config.json").find(R"("manual_updates": true)"), std::string::npos);
}

}  // namespace
}  // namespace vrn
