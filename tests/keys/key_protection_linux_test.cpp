#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/environment.h"
#include "base/paths.h"
#include "keys/key_protection.h"
#include "keys/secret_service_linux.h"
#include "tests/support/base/sandbox.h"
#include "tests/support/base/silent_bus_linux.h"
#include "tests/support/keys/keepassxc_dialog_linux.h"
#include "tests/support/keys/stand_in_secret_service_linux.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kSourceByte = 4;  // after "VRN" and the version byte

std::string blobOf(const std::string& protectedText) {
  const Result<std::string> blob = base64Decode(protectedText);
  return blob.ok() ? blob.value() : std::string();
}

fs::perms permsOf(const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; }

// A protected text in the program's form that names the keyring as the home
// of its master key; no master key opens it.
std::string keyringSealedText() {
  std::string blob(std::string_view("VRN\x01S", 5));
  blob += std::string(12, '\0') + "sealed-text" + std::string(16, '\0');
  return base64Encode(blob);
}

// Opens a blob with a given master key, independently of the program, so a
// test can tell which master key really sealed it.
std::optional<std::string> openBlob(const std::string& masterKey, const std::string& blob) {
  constexpr std::size_t header = 5, nonce = 12, tag = 16;
  if (masterKey.size() != 32 || blob.size() < header + nonce + tag) return std::nullopt;
  const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
  const std::size_t cipherSize = blob.size() - header - nonce - tag;
  std::string plain(cipherSize, '\0');
  std::string tagBytes = blob.substr(blob.size() - tag);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  int last = 0;
  const bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                                     reinterpret_cast<const unsigned char*>(masterKey.data()), in + header) == 1 &&
                  EVP_DecryptUpdate(ctx.get(), nullptr, &len, in, static_cast<int>(header)) == 1 &&
                  EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                                    in + header + nonce, static_cast<int>(cipherSize)) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag), tagBytes.data()) == 1 &&
                  EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &last) == 1;
  if (!ok) return std::nullopt;
  return plain;
}

// No session bus and every folder inside the sandbox: the master key file is
// the only place a key can come from.
class KeyProtectionFile : public ::testing::Test {
 protected:
  test::Sandbox sandbox;
  test::ScopedEnv noBus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  test::ScopedEnv dataHome{"XDG_DATA_HOME", pathToUtf8(sandbox / "data")};
  test::ScopedEnv home{"HOME", pathToUtf8(sandbox / "home")};

  fs::path keyFile() const { return sandbox / "data/VRN/master.key"; }
};

TEST_F(KeyProtectionFile, MakesAPrivateKeyFileOnceWithoutTouchingABus) {
  // Without a bus address no bus is asked, not even one at the usual place
  // of the session bus, which could be a hung one.
  fs::create_directories(sandbox / "run");
  const test::SilentBus usual(sandbox / "run/bus");
  ASSERT_FALSE(usual.address().empty());
  const test::ScopedEnv runtime{"XDG_RUNTIME_DIR", pathToUtf8(sandbox / "run")};
  const Result<std::string> sealed = protectKey("vrn_live_abc123");
  ASSERT_TRUE(sealed.ok()) << sealed.error().message();
  EXPECT_EQ(usual.connections(), 0) << "no keyring should ever be waited for without a bus";

  EXPECT_EQ(blobOf(sealed.value())[kSourceByte], 'F');
  ASSERT_TRUE(fs::is_regular_file(keyFile()));
  EXPECT_EQ(fs::file_size(keyFile()), 32u);
  EXPECT_EQ(permsOf(keyFile()), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(permsOf(keyFile().parent_path()), fs::perms::owner_all);
  // Only the key file is left behind, no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(keyFile().parent_path()), fs::directory_iterator()), 1);
  EXPECT_EQ(openBlob(test::readFile(keyFile()), blobOf(sealed.value())), "vrn_live_abc123");

  const std::string master = test::readFile(keyFile());
  ASSERT_TRUE(protectKey("vrn_live_other").ok());
  EXPECT_EQ(test::readFile(keyFile()), master);
}

TEST_F(KeyProtectionFile, UsesTheHomeFolderWithoutAnAbsoluteDataHome) {
  const std::vector<std::optional<std::string>> values = {std::nullopt, "", "relative/data"};
  for (const auto& value : values) {
    test::Sandbox own;
    test::ScopedEnv ownHome{"HOME", pathToUtf8(own.path())};
    test::ScopedEnv ownData{"XDG_DATA_HOME", value};
    const Result<std::string> sealed = protectKey("vrn_live_abc123");
    ASSERT_TRUE(sealed.ok()) << sealed.error().message();
    EXPECT_TRUE(fs::is_regular_file(own / ".local/share/VRN/master.key")) << value.value_or("(unset)");
  }
}

TEST_F(KeyProtectionFile, KeepsAKeyFileThatIsAlreadyThere) {
  const std::string master(32, '\x5a');
  sandbox.write("data/VRN/master.key", master);
  const Result<std::string> sealed = protectKey("vrn_live_abc123");
  ASSERT_TRUE(sealed.ok()) << sealed.error().message();
  EXPECT_EQ(test::readFile(keyFile()), master);
  EXPECT_EQ(openBlob(master, blobOf(sealed.value())), "vrn_live_abc123");
}

TEST_F(KeyProtectionFile, OpensABlobOnlyWithItsOwnMasterKey) {
  const Result<std::string> sealed = protectKey("vrn_live_abc123");
  ASSERT_TRUE(sealed.ok()) << sealed.error().message();
  {
    test::Sandbox elsewhere;
    test::ScopedEnv otherData{"XDG_DATA_HOME", pathToUtf8(elsewhere.path())};
    EXPECT_FALSE(unprotectKey(sealed.value()).ok()) << "no key file there";
    elsewhere.write("VRN/master.key", std::string(32, '\x11'));
    EXPECT_FALSE(unprotectKey(sealed.value()).ok()) << "another key file there";
  }
  const Result<std::string> opened = unprotectKey(sealed.value());
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  EXPECT_EQ(opened.value(), "vrn_live_abc123");
}

TEST_F(KeyProtectionFile, RefusesRatherThanWriteTheKeyInTheClear) {
  sandbox.write("data/VRN/master.key", "short");
  EXPECT_FALSE(protectKey("vrn_live_abc123").ok()) << "damaged key file";
  EXPECT_EQ(test::readFile(keyFile()), "short") << "a damaged key file is left for the user";

  test::ScopedEnv noData{"XDG_DATA_HOME", std::nullopt};
  test::ScopedEnv noHome{"HOME", std::nullopt};
  EXPECT_FALSE(protectKey("vrn_live_abc123").ok()) << "nowhere to keep a key file";
}

TEST_F(KeyProtectionFile, TamperedTextDoesNotUnprotect) {
  const Result<std::string> sealed = protectKey("vrn_live_abc123");
  ASSERT_TRUE(sealed.ok()) << sealed.error().message();
  const std::string blob = blobOf(sealed.value());

  for (std::size_t i = 0; i < blob.size(); ++i) {
    std::string bad = blob;
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    EXPECT_FALSE(unprotectKey(base64Encode(bad)).ok()) << "byte " << i << " changed";
  }
  std::string relabelled = blob;
  relabelled[kSourceByte] = 'S';
  EXPECT_FALSE(unprotectKey(base64Encode(relabelled)).ok()) << "claims the keyring";
  EXPECT_FALSE(unprotectKey(base64Encode(blob.substr(0, blob.size() - 1))).ok()) << "cut short";
  EXPECT_FALSE(unprotectKey(base64Encode(blob + "x")).ok()) << "lengthened";
}

TEST_F(KeyProtectionFile, FallsBackQuicklyWhenTheBusIsGone) {
  test::ScopedEnv deadBus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + pathToUtf8(sandbox / "no-such-bus")};
  const auto start = Clock::now();
  const Result<std::string> sealed = protectKey("vrn_live_abc123");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  ASSERT_TRUE(sealed.ok()) << sealed.error().message();
  EXPECT_EQ(blobOf(sealed.value())[kSourceByte], 'F');
  EXPECT_EQ(unprotectKey(sealed.value()).valueOr(""), "vrn_live_abc123");
}

// Saving: the lookup is abandoned after its time limit and the file serves.
TEST_F(KeyProtectionFile, GivesUpOnABusThatNeverAnswers) {
  const test::SilentBus bus(sandbox / "silent-bus");
  ASSERT_FALSE(bus.address().empty());
  test::ScopedEnv silentBus{"DBUS_SESSION_BUS_ADDRESS", bus.address()};

  // Only a bound against a hang; the lookup's own limit is a few seconds.
  const auto start = Clock::now();
  const Result<std::string> sealed = protectKey("vrn_live_abc123");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(60));
  ASSERT_TRUE(sealed.ok()) << sealed.error().message();
  EXPECT_EQ(blobOf(sealed.value())[kSourceByte], 'F');
  const int asked = bus.connections();
  EXPECT_GE(asked, 1);

  // Once silent, the bus is not asked, and so not waited for, again in this run.
  ASSERT_TRUE(protectKey("vrn_live_abc123").ok());
  EXPECT_EQ(bus.connections(), asked);
}

// Signing in at start opens the stored key: a keyring that never answers
// holds it back for a few seconds at most, as a key that may open later
// rather than a lost one.
TEST_F(KeyProtectionFile, OpeningWaitsForASilentKeyringOnlyBriefly) {
  const test::SilentBus bus(sandbox / "silent-bus");
  ASSERT_FALSE(bus.address().empty());
  test::ScopedEnv silentBus{"DBUS_SESSION_BUS_ADDRESS", bus.address()};

  // Only a bound against a hang; the lookup's own limit is a few seconds.
  const auto start = Clock::now();
  const Result<std::string> opened = unprotectKey(keyringSealedText());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(60));
  EXPECT_GE(bus.connections(), 1);
  ASSERT_FALSE(opened.ok());
  EXPECT_TRUE(opened.error().sameAs(keyringNotAnswering())) << opened.error().message();
}

// ---- against a real Secret Service, run by tests/support/with-keyring ----

const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.varnhold.Companion",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &s;
}

struct KeyringItem {
  std::string label;
  std::string secret;
};

// Every item of the program's schema, read straight from the keyring.
std::vector<KeyringItem> keyringItems() {
  std::vector<KeyringItem> found;
  GError* error = nullptr;
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("purpose"), const_cast<char*>("key-protection"));
  GList* items = secret_password_searchv_sync(
      schema(), attributes, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &error);
  g_hash_table_unref(attributes);
  if (error != nullptr) {
    ADD_FAILURE() << "keyring search failed: " << error->message;
    g_error_free(error);
    return found;
  }
  for (GList* node = items; node != nullptr; node = node->next) {
    auto* item = static_cast<SecretRetrievable*>(node->data);
    KeyringItem entry;
    gchar* label = secret_retrievable_get_label(item);
    entry.label = label != nullptr ? label : "";
    g_free(label);
    SecretValue* value = secret_retrievable_retrieve_secret_sync(item, nullptr, nullptr);
    if (value != nullptr) {
      gsize size = 0;
      const gchar* bytes = secret_value_get(value, &size);
      entry.secret.assign(bytes, size);
      secret_value_unref(value);
    }
    found.push_back(entry);
  }
  g_list_free_full(items, g_object_unref);
  return found;
}

class KeyProtectionSecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (getEnv("VRN_TEST_KEYRING").value_or("") != "1") {
      GTEST_SKIP() << "needs a keyring of its own: run under tests/support/with-keyring";
    }
  }
  test::Sandbox sandbox;
  test::ScopedEnv dataHome{"XDG_DATA_HOME", pathToUtf8(sandbox / "data")};
};

TEST_F(KeyProtectionSecretService, KeepsOneMasterKeyInTheKeyring) {
  const Result<std::string> sealed = protectKey("vrn_live_abc123");
  ASSERT_TRUE(sealed.ok()) << sealed.error().message();
  EXPECT_EQ(sealed.value().find("vrn_live_abc123"), std::string::npos);
  EXPECT_EQ(blobOf(sealed.value())[kSourceByte], 'S');
  EXPECT_FALSE(fs::exists(sandbox / "data/VRN")) << "no key file while the keyring serves";

  ASSERT_TRUE(protectKey("vrn_live_second").ok());
  const std::vector<KeyringItem> items = keyringItems();
  ASSERT_EQ(items.size(), 1u) << "one master key, made once";
  EXPECT_EQ(items[0].label, "VRN Companion key protection");
  const Result<std::string> master = base64Decode(items[0].secret);
  ASSERT_TRUE(master.ok());
  EXPECT_EQ(master.value().size(), 32u);
  EXPECT_EQ(openBlob(master.value(), blobOf(sealed.value())), "vrn_live_abc123")
      << "the keyring's key is the one that sealed it";

  const Result<std::string> opened = unprotectKey(sealed.value());
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  EXPECT_EQ(opened.value(), "vrn_live_abc123");
  EXPECT_FALSE(unprotectKey("vrn_live_abc123").ok());
}

TEST_F(KeyProtectionSecretService, StillOpensWhatTheFileSealed) {
  std::string sealedWithFile;
  {
    test::ScopedEnv noBus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
    sealedWithFile = protectKey("vrn_live_abc123").valueOr("");
  }
  ASSERT_FALSE(sealedWithFile.empty());
  ASSERT_EQ(blobOf(sealedWithFile)[kSourceByte], 'F');
  const Result<std::string> opened = unprotectKey(sealedWithFile);
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  EXPECT_EQ(opened.value(), "vrn_live_abc123");

  const Result<std::string> sealed = protectKey("vrn_live_abc123");
  ASSERT_TRUE(sealed.ok()) << sealed.error().message();
  EXPECT_EQ(blobOf(sealed.value())[kSourceByte], 'S') << "the keyring is preferred once it answers";
}

// Each lookup agrees on a new transfer key with the keyring. In about one
// session in 256 the shared secret begins with a zero byte, which both sides
// must still write at the prime's full width, or the secret arrives garbled:
// a thousand sessions meet such a one with a likelihood of 98 percent.
TEST_F(KeyProtectionSecretService, ReadsAKeyAnotherClientStoredInEverySession) {
  const std::string planted(32, '\x5a');
  GError* error = nullptr;
  secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "VRN Companion key protection",
                             base64Encode(planted).c_str(), nullptr, &error, "purpose", "key-protection", nullptr);
  ASSERT_EQ(error, nullptr) << error->message;

  const Result<key_protection::KeyringKeys> first = key_protection::askKeyring(false);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_NE(std::find(first.value().keys.begin(), first.value().keys.end(), planted), first.value().keys.end());
  for (int session = 1; session < 1000; ++session) {
    const Result<key_protection::KeyringKeys> keys = key_protection::askKeyring(false);
    ASSERT_TRUE(keys.ok()) << "session " << session << ": " << keys.error().message();
    ASSERT_EQ(keys.value().keys, first.value().keys) << "session " << session;
  }
}

using test::windowsNamed;

constexpr const char* kKeePassXCDialogs = "Unlock Database|Access Request";

// KeePassXC answers every new item with a prompt that it completes at once.
// By default it keeps each item locked for every client but the one that
// made it until the user allows that client: a later run asks once, and
// reads the item once allowed. With that confirmation off, a later run reads
// the item at once.
class KeyProtectionKeePassXC : public KeyProtectionSecretService {
 protected:
  void SetUp() override {
    if (!kind.starts_with("keepassxc")) GTEST_SKIP() << "run under tests/support/with-keyring --keepassxc";
  }
  const std::string kind = getEnv("VRN_TEST_KEYRING_KIND").value_or("");
  const std::string bus = getEnv("DBUS_SESSION_BUS_ADDRESS").value_or("");
};

TEST_F(KeyProtectionKeePassXC, KeepsTheMasterKeyThereAndALaterRunReadsItOnceAllowed) {
  const Result<std::string> sealed = protectKey("vrn_live_abc123");
  ASSERT_TRUE(sealed.ok()) << sealed.error().message();
  EXPECT_EQ(blobOf(sealed.value())[kSourceByte], 'S') << "the prompt of the new item was let run";
  EXPECT_FALSE(fs::exists(sandbox / "data/VRN/master.key"));
  EXPECT_EQ(unprotectKey(sealed.value()).valueOr(""), "vrn_live_abc123");

  // A later run is another client. The same bus under another address text
  // is such a run, with no master key in memory.
  const test::ScopedEnv laterRun{"DBUS_SESSION_BUS_ADDRESS", bus.substr(0, bus.find(",guid="))};
  ASSERT_NE(bus, getEnv("DBUS_SESSION_BUS_ADDRESS").value_or("")) << "expected a guid in the address";
  const auto start = Clock::now();
  const Result<std::string> later = unprotectKey(sealed.value());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3)) << "nothing waits for the player";
  if (kind == "keepassxc-unconfirmed") {
    EXPECT_EQ(later.valueOr(""), "vrn_live_abc123");
  } else {
    // The item is locked for it: the key waits while KeePassXC asks the
    // player, once, and a save meanwhile asks nobody and makes no second
    // master key beside the locked one.
    ASSERT_FALSE(later.ok());
    EXPECT_TRUE(later.error().sameAs(keyringAsksConsent())) << later.error().message();
    const Result<std::string> meanwhile = unprotectKey(sealed.value());
    ASSERT_FALSE(meanwhile.ok());
    EXPECT_TRUE(meanwhile.error().sameAs(keyringAsksConsent())) << meanwhile.error().message();
    EXPECT_EQ(blobOf(protectKey("vrn_live_abc123").valueOr(""))[kSourceByte], 'F');
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(windowsNamed(kKeePassXCDialogs), std::string("KeePassXC -  Access Request\n")) << "one request";

    ASSERT_TRUE(test::answerAccessRequest("Return"));
    Result<std::string> allowed = unprotectKey(sealed.value());
    for (int wait = 0; wait < 50 && !allowed.ok(); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      allowed = unprotectKey(sealed.value());
    }
    ASSERT_TRUE(allowed.ok()) << allowed.error().message();
    EXPECT_EQ(allowed.value(), "vrn_live_abc123");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_NE(windowsNamed("KeePassXC"), "") << "the display's windows cannot be listed";
  EXPECT_EQ(windowsNamed(kKeePassXCDialogs), "");
}

// A locked keyring would ask for the login password to open; the program
// never lets it, and keeps the master key in the file instead. Run in a
// process of its own (see tests/CMakeLists.txt), so that no master key is
// remembered from an earlier test.
class KeyProtectionLockedKeyring : public KeyProtectionSecretService {
 protected:
  void SetUp() override {
    KeyProtectionSecretService::SetUp();
    if (IsSkipped()) return;
    // A master key put there before the keyring was locked.
    GError* error = nullptr;
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "VRN Companion key protection",
                               base64Encode(std::string(32, '\x42')).c_str(), nullptr, &error, "purpose",
                               "key-protection", nullptr);
    ASSERT_EQ(error, nullptr) << error->message;

    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_NE(service, nullptr) << error->message;
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr);
    GList* toLock = g_list_append(nullptr, collection);
    secret_service_lock_sync(service, toLock, nullptr, nullptr, &error);
    g_list_free(toLock);
    const bool locked = secret_collection_get_locked(collection);
    g_object_unref(collection);
    g_object_unref(service);
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_TRUE(locked);
  }
};

TEST_F(KeyProtectionLockedKeyring, UsesTheFileWithoutAsking) {
  const bool keepassxc = getEnv("VRN_TEST_KEYRING_KIND").value_or("") == "keepassxc";
  const auto start = Clock::now();
  const Result<std::string> sealed = protectKey("vrn_live_abc123");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  ASSERT_TRUE(sealed.ok()) << sealed.error().message();
  EXPECT_EQ(blobOf(sealed.value())[kSourceByte], 'F');
  EXPECT_TRUE(fs::is_regular_file(sandbox / "data/VRN/master.key"));
  EXPECT_EQ(unprotectKey(sealed.value()).valueOr(""), "vrn_live_abc123");

  // A blob sealed under the locked master key cannot open now, and says so
  // at once instead of asking for the password.
  const auto again = Clock::now();
  const Result<std::string> opened = unprotectKey(keyringSealedText());
  EXPECT_LT(Clock::now() - again, std::chrono::seconds(3));
  ASSERT_FALSE(opened.ok());
  EXPECT_TRUE(opened.error().sameAs(keyringLocked())) << opened.error().message();
  if (keepassxc) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_NE(windowsNamed("KeePassXC"), "") << "the display's windows cannot be listed";
    EXPECT_EQ(windowsNamed(kKeePassXCDialogs), "") << "a locked database is never searched";
  }
}

// ---- against a stand-in Secret Service, run by tests/support/with-keyring --none ----

class KeyProtectionStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    if (getEnv("VRN_TEST_KEYRING").value_or("") != "stand-in") {
      GTEST_SKIP() << "needs a private bus: run under tests/support/with-keyring --none";
    }
  }
  test::Sandbox sandbox;
  test::ScopedEnv dataHome{"XDG_DATA_HOME", pathToUtf8(sandbox / "data")};
};

using Damage = test::StandInSecretService::Damage;

// A master key that arrives but does not open is still the key that sealed
// the stored one, garbled on the way or in the keyring: the stored key is
// kept for a later try, and no second master key hides the first.
TEST_F(KeyProtectionStandIn, ASecretThatDoesNotOpenIsAnUnreadableKeyringNotAMissingKey) {
  const std::string master = base64Encode(std::string(32, '\x5a'));
  const struct {
    const char* what;
    test::StandInSecretService::Item item;
  } cases[] = {
      {"bad padding", {master, Damage::badPadding}},
      {"another session's", {master, Damage::otherSession}},
      {"cut short", {master, Damage::cutShort}},
      {"not Base64", {"not base64 at all!"}},
      {"Base64 of 16 bytes", {base64Encode(std::string(16, '\x5a'))}},
      {"Base64 of 33 bytes", {base64Encode(std::string(33, '\x5a'))}},
      {"empty", {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::StandInSecretService keyring{c.item};
    ASSERT_TRUE(keyring.ready());
    const Result<key_protection::KeyringKeys> keys = key_protection::askKeyring(true);
    ASSERT_FALSE(keys.ok());
    EXPECT_TRUE(keys.error().sameAs(keyringUnreadable())) << keys.error().message();
    const Result<std::string> opened = unprotectKey(keyringSealedText());
    ASSERT_FALSE(opened.ok());
    EXPECT_TRUE(opened.error().sameAs(keyringUnreadable())) << opened.error().message();
    // A new key is sealed with the key file meanwhile.
    const Result<std::string> sealed = protectKey("vrn_live_abc123");
    ASSERT_TRUE(sealed.ok()) << sealed.error().message();
    EXPECT_EQ(blobOf(sealed.value())[kSourceByte], 'F');
    EXPECT_EQ(keyring.itemsCreated(), 0) << "no second master key";
  }
}

// The stand-in itself, and the search by purpose: a whole secret opens, and
// another program's item with the same purpose is neither read nor a reason
// to hold back.
TEST_F(KeyProtectionStandIn, ReadsAWholeSecretAndPassesOverAnotherProgramsItem) {
  const std::string master(32, '\x5a');
  {
    test::StandInSecretService keyring{{base64Encode(master)}};
    ASSERT_TRUE(keyring.ready());
    const Result<key_protection::KeyringKeys> keys = key_protection::askKeyring(false);
    ASSERT_TRUE(keys.ok()) << keys.error().message();
    EXPECT_EQ(keys.value().keys, std::vector<std::string>{master});
  }
  test::StandInSecretService keyring{{.secret = "hunter2", .schema = "org.example.Other"}};
  ASSERT_TRUE(keyring.ready());
  const Result<key_protection::KeyringKeys> none = key_protection::askKeyring(false);
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().sameAs(key_protection::noMasterKey())) << none.error().message();
  ASSERT_TRUE(key_protection::askKeyring(true).ok());
  EXPECT_EQ(keyring.itemsCreated(), 1);
}

// A prompt for a new item that does not complete by itself would wait for a
// person: it is dismissed, and the key file serves.
TEST_F(KeyProtectionStandIn, DismissesAPromptThatDoesNotCompleteByItself) {
  test::StandInSecretService keyring{};
  ASSERT_TRUE(keyring.ready());
  keyring.promptForNewItems();
  const Result<std::string> sealed = protectKey("vrn_live_abc123");
  ASSERT_TRUE(sealed.ok()) << sealed.error().message();
  EXPECT_EQ(blobOf(sealed.value())[kSourceByte], 'F');
  EXPECT_EQ(keyring.itemsCreated(), 1);
  EXPECT_EQ(keyring.promptsDismissed(), 1);
}

// Beside a whole master key that does not open the stored key, one that
// arrives garbled may be the one that sealed it: the keyring is unreadable,
// and the pairing is not given up. Last of the stand-in's cases: the whole
// key it reads stays in memory for this bus for the rest of the run.
TEST_F(KeyProtectionStandIn, AGarbledMasterKeyBesideAWholeOneStillKeepsTheStoredKey) {
  test::StandInSecretService keyring{{base64Encode(std::string(32, '\x11'))},
                                     {base64Encode(std::string(32, '\x5a')), Damage::badPadding}};
  ASSERT_TRUE(keyring.ready());
  const Result<std::string> opened = unprotectKey(keyringSealedText());
  ASSERT_FALSE(opened.ok());
  EXPECT_TRUE(opened.error().sameAs(keyringUnreadable())) << opened.error().message();
  EXPECT_TRUE(keyMayOpenLater(opened.error()));
}

}  // namespace
}  // namespace vrn
