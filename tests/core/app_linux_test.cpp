#include <sys/stat.h>

#include <gtest/gtest.h>
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/environment.h"
#include "base/paths.h"
#include "core/app.h"
#include "keys/key_protection.h"
#include "tests/support/base/sandbox.h"
#include "tests/support/base/silent_bus_linux.h"
#include "tests/support/core/app_fixture.h"
#include "tests/support/keys/stand_in_secret_service_linux.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;

TEST(AppPermissions, SettingsFolderIsPrivateAndFileIsOwnerOnly) {
  test::Sandbox dir;
  auto app = NewApp("https://example.test", dir / "cfg/VRN/config.json");
  app->SetAuto(false);
  struct stat folder {
  }, file{};
  ASSERT_EQ(::stat((dir / "cfg/VRN").c_str(), &folder), 0);
  ASSERT_EQ(::stat((dir / "cfg/VRN/config.json").c_str(), &file), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
}

// The "key" text of a settings file.
std::string keyIn(const fs::path& settings) {
  auto value = json::parseDocument(test::readFile(settings));
  return value.ok() ? value.value().value("key", std::string("(none)")) : "(not json)";
}

class AppKey : public ::testing::Test {
 protected:
  // The test's own session bus, if any, read before the home hides it.
  std::string bus = getEnv("DBUS_SESSION_BUS_ADDRESS").value_or("");
  test::IsolatedHome home;
  test::Sandbox dir;
  fs::path settings = dir / "VRN/config.json";
  std::vector<std::string> lines;

  std::unique_ptr<App> load() {
    auto app = NewApp("https://example.test", settings);
    app->OnState = [this](const std::string& line) { lines.push_back(line); };
    return app;
  }
  // Pairs: the key is stored protected.
  std::string pair(const std::string& key) {
    auto app = load();
    test::changeRecord(*app, [&](test::AppRecord& record) { record.cfg.Key = key; });
    app->save();
    return keyIn(settings);
  }
};

// A save while the key cannot be protected (here: no home for the master key
// file) keeps what the file held instead of writing an empty key.
TEST_F(AppKey, ASaveThatCannotProtectTheKeyKeepsTheStoredOne) {
  const std::string stored = pair("vrn_live_abc123");
  ASSERT_TRUE(isProtectedKey(stored));
  auto app = load();
  {
    test::ScopedEnv noHome{"HOME", std::nullopt}, noData{"XDG_DATA_HOME", std::nullopt};
    ASSERT_FALSE(protectKey("vrn_live_other").ok());
    app->SetWoW("G");
    test::changeRecord(*app, [](test::AppRecord& record) { record.cfg.Key = "vrn_live_other"; });  // a new pairing
    app->save();
    EXPECT_EQ(keyIn(settings), stored);
  }
  auto restarted = load();
  EXPECT_TRUE(restarted->Connected());
  EXPECT_EQ(restarted->Key(), "vrn_live_abc123");
  EXPECT_EQ(restarted->WoW(), "G");
}

// The keyring is asked outside the application lock: while a keyring that
// does not answer holds a save up, what the tray and the panel read is
// answered at once, and the save lands once the keyring gives up.
TEST_F(AppKey, ASaveWaitingForTheKeyringHoldsUpNoReader) {
  const test::SilentBus bus(dir / "silent-bus");
  ASSERT_FALSE(bus.address().empty());
  const test::ScopedEnv silentBus{"DBUS_SESSION_BUS_ADDRESS", bus.address()};
  auto app = load();
  test::changeRecord(*app, [](test::AppRecord& record) { record.cfg.Key = "vrn_live_abc123"; });
  std::jthread saving([&] { app->SetAuto(false); });
  for (int wait = 0; wait < 3000 && bus.connections() == 0; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(bus.connections(), 0) << "the save never asked the keyring";

  EXPECT_FALSE(app->Auto());
  EXPECT_TRUE(app->Connected());
  EXPECT_FALSE(fs::exists(settings)) << "the readers waited for the save";
  saving.join();
  EXPECT_TRUE(isProtectedKey(keyIn(settings)));
  EXPECT_FALSE(load()->Auto());
}

// A protected key whose master key is there but does not open it (another
// user's file, a key file made anew) is never sent as a key; the file keeps
// it until a new pairing replaces it.
TEST_F(AppKey, AProtectedKeyThatDoesNotOpenIsNeverUsedAsAKey) {
  const std::string stored = pair("vrn_live_abc123");
  test::ScopedEnv otherData{"XDG_DATA_HOME", pathToUtf8(dir / "other")};
  dir.write("other/VRN/master.key", std::string(32, '\x11'));

  auto app = load();
  EXPECT_FALSE(app->Connected());
  EXPECT_EQ(app->Key(), "");
  app->SetWoW("G");
  EXPECT_EQ(keyIn(settings), stored);
  test::changeRecord(*app, [](test::AppRecord& record) { record.cfg.Key = "vrn_live_new"; });
  app->save();
  EXPECT_NE(keyIn(settings), stored);
  EXPECT_EQ(load()->Key(), "vrn_live_new");
}

// ---- against a real Secret Service, run by tests/support/with-keyring ----

// Locks or unlocks the default collection of the test's own keyring. The
// daemon unlocks only with the password, handed over in the session that
// libsecret opened.
void setKeyringLocked(bool locked) {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  ASSERT_NE(service, nullptr) << error->message;
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr);
  if (locked) {
    GList* objects = g_list_append(nullptr, collection);
    secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    g_list_free(objects);
  } else {
    SecretValue* password = secret_value_new("pw", -1, "text/plain");
    GVariant* secret = secret_service_encode_dbus_secret(service, password);
    secret_value_unref(password);
    GVariant* reply = g_dbus_proxy_call_sync(
        G_DBUS_PROXY(service), "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface.UnlockWithMasterPassword",
        g_variant_new("(o@(oayays))", g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection)), secret),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply != nullptr) g_variant_unref(reply);
  }
  ASSERT_EQ(error, nullptr) << error->message;
  // Asked of the daemon itself: the collection's own property may still
  // hold the state from before.
  GVariant* state = g_dbus_connection_call_sync(
      g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), g_dbus_proxy_get_name(G_DBUS_PROXY(service)),
      g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection)), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  g_object_unref(collection);
  g_object_unref(service);
  ASSERT_NE(state, nullptr) << error->message;
  GVariant* value = nullptr;
  g_variant_get(state, "(v)", &value);
  const bool nowLocked = g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(state);
  ASSERT_EQ(nowLocked, locked);
}

class AppKeyring : public AppKey {
 protected:
  void SetUp() override {
    if (getEnv("VRN_TEST_KEYRING").value_or("") != "1") {
      GTEST_SKIP() << "needs a keyring of its own: run under tests/support/with-keyring";
    }
  }
};

// The keyring is locked at sign-in: the sealed key waits, untouched, and
// opens at its first use after the keyring is unlocked.
TEST_F(AppKeyring, ALockedKeyringHoldsTheKeyBackUntilItIsUnlocked) {
  std::string stored;
  {
    test::ScopedEnv fullBus{"DBUS_SESSION_BUS_ADDRESS", bus};
    stored = pair("vrn_live_abc123");
    setKeyringLocked(true);
  }
  ASSERT_TRUE(isProtectedKey(stored));
  // The same bus under another address text: the master key this process
  // already read is not at hand there, as in a new run.
  const std::string sameBus = bus.substr(0, bus.find(",guid="));
  ASSERT_NE(bus, sameBus) << "expected a guid in the address";
  test::ScopedEnv useSameBus{"DBUS_SESSION_BUS_ADDRESS", sameBus};

  auto app = load();
  EXPECT_TRUE(app->Connected()) << "still paired";
  EXPECT_EQ(app->Key(), "") << "the sealed text is never sent as a key";
  EXPECT_EQ(app->Key(), "");
  EXPECT_EQ(lines, std::vector<std::string>{"The keyring is locked - unlock it to connect"});
  app->SetWoW("G");
  EXPECT_EQ(keyIn(settings), stored) << "kept untouched, not sealed a second time";
  EXPECT_TRUE(load()->Connected());

  setKeyringLocked(false);
  EXPECT_EQ(app->Key(), "vrn_live_abc123");
  EXPECT_EQ(lines.back(), "Connected");
  EXPECT_TRUE(app->Connected());
}

// A keyring left locked at sign-in, as after an automatic login: the daemon
// of the earlier session ended, and the new one loads the keyring locked from
// disk, where it knows the items' attributes only in hashed form. Run by
// tests/support/with-keyring --restart-locked: once to pair while the
// keyring is unlocked, once as the cold start after it.
class AppKeyringStartedLocked : public AppKey {
 protected:
  void SetUp() override {
    if (getEnv("VRN_TEST_KEYRING_KIND").value_or("") != "gnome-restart-locked") {
      GTEST_SKIP() << "run under tests/support/with-keyring --restart-locked";
    }
    settings = fs::path(getEnv("VRN_TEST_KEYRING_KEPT").value_or("")) / "VRN/config.json";
  }
  test::ScopedEnv fullBus{"DBUS_SESSION_BUS_ADDRESS", bus};
};

TEST_F(AppKeyringStartedLocked, KeepsThePairingUntilTheKeyringIsUnlocked) {
  if (getEnv("VRN_TEST_KEYRING_PHASE").value_or("") == "before") {
    ASSERT_TRUE(isProtectedKey(pair("vrn_live_abc123")));
    return;
  }
  const std::string stored = keyIn(settings);
  ASSERT_TRUE(isProtectedKey(stored));
  auto app = load();
  EXPECT_TRUE(app->Connected()) << "still paired";
  EXPECT_EQ(app->Key(), "");
  EXPECT_EQ(lines, std::vector<std::string>{"The keyring is locked - unlock it to connect"});
  app->SetWoW("G");
  EXPECT_EQ(keyIn(settings), stored) << "kept untouched";

  setKeyringLocked(false);
  EXPECT_EQ(app->Key(), "vrn_live_abc123");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Connected");
}

// A keyring whose master key arrives garbled: the pairing is kept and the
// state line says why the program cannot use it yet.
TEST(AppStandInKeyring, AnUnreadableMasterKeyKeepsThePairing) {
  if (getEnv("VRN_TEST_KEYRING").value_or("") != "stand-in") {
    GTEST_SKIP() << "needs a private bus: run under tests/support/with-keyring --none";
  }
  test::Sandbox dir;
  const test::ScopedEnv dataHome{"XDG_DATA_HOME", pathToUtf8(dir / "data")};
  std::string blob(std::string_view("VRN\x01S", 5));
  blob += std::string(12, '\0') + "sealed-text" + std::string(16, '\0');
  const std::string stored = base64Encode(blob);
  dir.write("VRN/config.json", R"({"key": ")" + stored + R"(", "wow": "G"})");

  test::StandInSecretService keyring{
      {.secret = base64Encode(std::string(32, '\x5a')), .damage = test::StandInSecretService::Damage::badPadding}};
  ASSERT_TRUE(keyring.ready());
  auto app = NewApp("https://example.test", dir / "VRN/config.json");
  std::vector<std::string> lines;
  app->OnState = [&](const std::string& line) { lines.push_back(line); };
  EXPECT_TRUE(app->Connected());
  EXPECT_EQ(app->Key(), "");
  EXPECT_EQ(app->Key(), "");
  EXPECT_EQ(lines, std::vector<std::string>{"The keyring hands over an unreadable key - the connection is kept"});
  app->SetAuto(false);
  EXPECT_EQ(keyIn(dir / "VRN/config.json"), stored);
  EXPECT_EQ(keyring.itemsCreated(), 0);
}

}  // namespace
}  // namespace vrn
