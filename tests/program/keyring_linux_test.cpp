#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "base/environment.h"
#include "keys/key_protection.h"
#include "tests/program/program_fixture.h"

namespace vrn {
namespace {

using namespace std::chrono_literals;

// Against a gnome-keyring of the test's own, run by tests/support/with-keyring.
class ProgramKeyring : public test::ProgramTest {
 protected:
  void SetUp() override {
    if (getEnv("VRN_TEST_KEYRING_KIND").value_or("") != "gnome") {
      GTEST_SKIP() << "needs a keyring of its own: run under tests/support/with-keyring";
    }
  }
  const std::string bus = getEnv("VRN_TEST_KEYRING_BUS").value_or("");
  const pid_t daemon = static_cast<pid_t>(std::stol(getEnv("VRN_TEST_KEYRING_PID").value_or("0")));
};

// The keyring does not answer at start (its daemon is stopped, as a keyring
// still starting or swapped out is): the pairing waits, the state line says
// why, and once the keyring answers the key opens by itself and the account
// is fetched as at start.
TEST_F(ProgramKeyring, AKeyringSlowToAnswerIsTriedAgainAndTheAccountShownOnceTheKeyOpens) {
  ASSERT_GT(daemon, 0);
  std::string stored;
  {
    const test::ScopedEnv fullBus{"DBUS_SESSION_BUS_ADDRESS", bus};
    stored = protectKey("k1").valueOr("");
  }
  ASSERT_TRUE(isProtectedKey(stored));
  // The same bus under another address text: the master key this process
  // already read is not at hand there, as in a new run.
  const test::ScopedEnv sameBus{"DBUS_SESSION_BUS_ADDRESS", bus.substr(0, bus.find(",guid="))};
  ASSERT_NE(bus, getEnv("DBUS_SESSION_BUS_ADDRESS").value_or("")) << "expected a guid in the address";

  dir.write("game/_forever_/.keep", "");
  service.replyJson("GET", "/api/v1/me", R"({"name":"Ann"})");
  tune = [](ProgramOptions& options) {
    options.clock = &steadyClock();
    options.keyRetry = 1s;
    options.scanWatch = options.advice = options.refresh = 1h;
  };
  ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{daemon};
  startWith(R"({"key": )" + json::quote(stored) + R"(, "wow": )" + json::quote(settingsFolder()) + "}");
  runOnWorker([] {});
  EXPECT_TRUE(program->app().Connected());
  EXPECT_EQ(program->app().Identity(), "");
  EXPECT_EQ(tray.item(program->menu().state).title, "The keyring does not answer yet - trying again");
  EXPECT_FALSE(tray.item(program->menu().connect).visible) << "no new pairing";

  ASSERT_EQ(::kill(daemon, SIGCONT), 0);
  // Only a bound against a hang; the retry comes within seconds.
  const auto accountShown = [&] { return tray.tooltip().find("\nAnn\n") != std::string::npos; };
  for (int wait = 0; wait < 600 && !accountShown(); ++wait) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(accountShown()) << tray.tooltip();
  EXPECT_EQ(program->app().Identity(), "Ann");
  EXPECT_EQ(tray.item(program->menu().state).title, "Connected");
}

}  // namespace
}  // namespace vrn
