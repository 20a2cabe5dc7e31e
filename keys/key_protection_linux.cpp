// How the API key is protected on Linux.
//
// The settings file holds the API key sealed under a master key of 32 random
// bytes per user (the blob's form is in key_sealing_linux.h). The master
// key's preferred home is the Secret Service (secret_service_linux.h), where
// it is encrypted at rest with the user's login password.
//
// Where no Secret Service answers (no session bus, no daemon, a locked
// keyring, or no answer within five seconds) the master key lives instead in
// a key file in the user's data folder (key_file_linux.h). The API key then
// still never stands in config.json in the clear, but anyone who can read the
// user's files can read both files and open it. The key is never written in
// the clear as a last resort: without a master key, protecting fails and the
// caller decides.
//
// A blob is opened only with the master key its source byte names, so a blob
// made with the file keeps opening after the keyring becomes available.
// A blob whose keyring is locked, does not answer, hands over a garbled
// master key or waits for the player to allow the program fails with
// keyringLocked(), keyringNotAnswering(), keyringUnreadable(),
// keyringAsksConsent() or keyringConsentDeclined(): it is not a key in the
// clear, and may open later.
//
// The program's start, every settings save and the first request after a
// start with a locked keyring wait on these calls, so nothing here may wait
// for a person or a hung daemon (the one request to the player runs on a
// thread of its own): without DBUS_SESSION_BUS_ADDRESS
// the bus is not touched at all, so D-Bus never autolaunches one. Master keys
// are kept in memory after their first lookup. A bus that failed once is not
// asked again for sealing in this run; opening a held key asks it again
// after a rest of 10 seconds, so a keyring that starts late or is unlocked
// later is found.
//
// protectKey("") and unprotectKey("") both give "": an empty key means "not
// connected" and needs no protection.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/environment.h"
#include "base/mutex.h"
#include "keys/key_file_linux.h"
#include "keys/key_protection.h"
#include "keys/key_sealing_linux.h"
#include "keys/secret_service_linux.h"

namespace vrn {

namespace {

namespace fs = std::filesystem;
using namespace key_protection;

// ---- the keys of this run ----

struct Cache {
  std::map<std::string, std::vector<MasterKey>> keyringKeys;                 // by bus address
  std::map<std::string, std::chrono::steady_clock::time_point> silentBuses;  // when each failed
  std::map<std::string, MasterKey> fileKeys;                                 // by key file path
};

// Guards the cache and makes lookups one at a time, so two callers never
// create two master keys.
Mutex cacheMutex;
Cache cache GUARDED_BY(cacheMutex);

std::optional<std::string> busAddress() {
  std::optional<std::string> address = getEnv("DBUS_SESSION_BUS_ADDRESS");
  if (address && address->empty()) address.reset();
  return address;
}

// How a lookup treats a bus that did not answer before.
enum class SilentBus {
  skip,         // never asked again in this run (sealing: a save must not wait)
  askAfterRest  // asked again once kSilentRest has passed (opening a held key)
};
constexpr auto kSilentRest = std::chrono::seconds(10);

// The keyring's master keys, from memory when `fresh` is off.
Result<KeyringKeys> keyringKeysCached(bool createIfMissing, SilentBus silent, bool fresh = false,
                                      LockedItems locked = LockedItems::leave) REQUIRES(cacheMutex) {
  const std::optional<std::string> address = busAddress();
  if (!address) return Error("no session bus");
  Cache& c = cache;
  if (const auto it = c.keyringKeys.find(*address); it != c.keyringKeys.end() && !fresh) {
    return KeyringKeys{.keys = it->second};
  }
  if (const auto it = c.silentBuses.find(*address); it != c.silentBuses.end()) {
    if (silent == SilentBus::skip || std::chrono::steady_clock::now() - it->second < kSilentRest) return noKeyring();
  }

  Result<KeyringKeys> keys = askKeyring(createIfMissing, locked);
  if (keys.ok()) {
    c.keyringKeys[*address] = keys.value().keys;
    c.silentBuses.erase(*address);
  } else if (keys.error().sameAs(noKeyring()) || keys.error().sameAs(keyringTimedOut())) {
    c.silentBuses[*address] = std::chrono::steady_clock::now();
  }
  return keys;
}

Result<MasterKey> fileKeyCached(bool createIfMissing) REQUIRES(cacheMutex) {
  Result<fs::path> path = keyFilePath();
  if (!path.ok()) return path.error();
  Cache& c = cache;
  const std::string id = path.value().string();
  if (const auto it = c.fileKeys.find(id); it != c.fileKeys.end()) return it->second;

  Result<std::optional<MasterKey>> existing = readKeyFile(path.value());
  if (!existing.ok()) return existing.error();
  Result<MasterKey> key = Error("there is no key file");
  if (existing.value()) {
    key = *existing.value();
  } else if (createIfMissing) {
    key = createKeyFile(path.value());
  }
  if (key.ok()) c.fileKeys[id] = key.value();
  return key;
}

std::optional<std::string> openWithAny(const std::vector<MasterKey>& keys, const std::string& blob) {
  for (const MasterKey& key : keys) {
    if (std::optional<std::string> plain = openSealed(key, blob)) return plain;
  }
  return std::nullopt;
}

// Why the keyring gave no master key that opens a blob: only a keyring that
// answers, has every collection unlocked and holds no master key at all has
// lost the blob's for good.
const Error& whyNotOpened(const Error& error) {
  if (error.sameAs(noMasterKey()) || (keyMayOpenLater(error) && !error.sameAs(keyringNotAnswering()))) return error;
  return keyringNotAnswering();
}

// The player may be asked to allow the program to read its own item (see
// secret_service_linux.h); never while sealing.
Result<std::string> openWithKeyring(const std::string& blob) REQUIRES(cacheMutex) {
  Result<KeyringKeys> keys = keyringKeysCached(false, SilentBus::askAfterRest, false, LockedItems::askToUnlock);
  if (keys.ok()) {
    if (std::optional<std::string> plain = openWithAny(keys.value().keys, blob)) return std::move(*plain);
    // The keys in memory may not be all: ask again for any that came since
    // or that a locked keyring keeps back.
    keys = keyringKeysCached(false, SilentBus::askAfterRest, true, LockedItems::askToUnlock);
    if (keys.ok()) {
      if (std::optional<std::string> plain = openWithAny(keys.value().keys, blob)) return std::move(*plain);
      if (keys.value().someUnreadable) return keyringUnreadable();
      if (keys.value().someLocked) return keyringLocked();
      return Error("the protected key does not open");
    }
  }
  return whyNotOpened(keys.error());
}

}  // namespace

Result<std::string> protectKey(const std::string& plainKey) {
  if (plainKey.empty()) return std::string();
  MutexLock lock(cacheMutex);
  Result<KeyringKeys> keyring = keyringKeysCached(true, SilentBus::skip);
  if (keyring.ok()) return seal(keyring.value().keys.front(), kFromKeyring, plainKey);
  Result<MasterKey> file = fileKeyCached(true);
  if (!file.ok()) return file.error();
  return seal(file.value(), kFromFile, plainKey);
}

bool isProtectedKey(const std::string& text) { return sealedBlob(text).has_value(); }

Result<std::string> unprotectKey(const std::string& protectedText) {
  if (protectedText.empty()) return std::string();
  const std::optional<std::string> blob = sealedBlob(protectedText);
  if (!blob) return Error("not a protected key");

  MutexLock lock(cacheMutex);
  if (sourceOf(*blob) == kFromKeyring) return openWithKeyring(*blob);
  Result<MasterKey> key = fileKeyCached(false);
  if (!key.ok()) return key.error();
  if (std::optional<std::string> plain = openSealed(key.value(), *blob)) return std::move(*plain);
  return Error("the protected key does not open");
}

}  // namespace vrn
