#include "keys/secret_service_linux.h"

#include <libsecret/secret.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/base64.h"
#include "base/mutex.h"
#include "base/random.h"
#include "keys/key_protection.h"

namespace vrn::key_protection {

namespace {

constexpr auto kKeyringTimeout = std::chrono::seconds(5);

constexpr const char* kPurposeAttribute = "purpose";
constexpr const char* kPurposeValue = "key-protection";
constexpr const char* kItemLabel = "VRN Companion key protection";

// ---- small owners for GLib handles ----

struct ObjectUnref {
  void operator()(gpointer p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct ValueUnref {
  void operator()(SecretValue* p) const {
    if (p != nullptr) secret_value_unref(p);
  }
};

struct ItemListFree {
  void operator()(GList* p) const { g_list_free_full(p, g_object_unref); }
};

struct HashTableUnref {
  void operator()(GHashTable* p) const {
    if (p != nullptr) g_hash_table_unref(p);
  }
};

class GErrorSlot {
 public:
  bool failed() const { return error_ != nullptr; }
  GErrorSlot() = default;
  GErrorSlot(const GErrorSlot&) = delete;
  GErrorSlot& operator=(const GErrorSlot&) = delete;
  ~GErrorSlot() {
    if (error_ != nullptr) g_error_free(error_);
  }
  GError** out() { return &error_; }

 private:
  GError* error_ = nullptr;
};

const SecretSchema* keySchema() {
  static const SecretSchema schema = {
      "com.varnhold.Companion",
      SECRET_SCHEMA_NONE,
      {{kPurposeAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &schema;
}

std::unique_ptr<GHashTable, HashTableUnref> keyAttributes() {
  std::unique_ptr<GHashTable, HashTableUnref> attributes(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attributes.get(), const_cast<char*>(kPurposeAttribute), const_cast<char*>(kPurposeValue));
  return attributes;
}

// Runs on the helper thread. Every call gets the cancellable, so an abandoned
// lookup ends as soon as the caller gives up.
Result<KeyringKeys> keyringKeys(bool createIfMissing, GCancellable* cancel) {
  GErrorSlot connectError;
  // No SECRET_SERVICE_LOAD_COLLECTIONS: only the default collection is needed.
  const GObjectPtr<SecretService> service(
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancel, connectError.out()));
  if (!service) return noKeyring();

  const auto attributes = keyAttributes();
  GErrorSlot searchError;
  // Without SECRET_SEARCH_UNLOCK nothing is unlocked, so nothing prompts;
  // items in a locked collection come back without their secret.
  const std::unique_ptr<GList, ItemListFree> items(secret_service_search_sync(
      service.get(), keySchema(), attributes.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), cancel, searchError.out()));
  if (items == nullptr && searchError.failed()) return Error("the keyring cannot be searched");

  std::vector<std::pair<guint64, MasterKey>> found;
  bool lockedItem = false;
  for (GList* node = items.get(); node != nullptr; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    if (secret_item_get_locked(item)) {
      lockedItem = true;
      continue;
    }
    const std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
    if (!value) continue;
    gsize size = 0;
    const gchar* text = secret_value_get(value.get(), &size);
    Result<std::string> key = base64Decode(std::string_view(text, size));
    if (key.ok() && key.value().size() == kMasterKeySize)
      found.emplace_back(secret_item_get_created(item), key.value());
  }
  if (!found.empty()) {
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    KeyringKeys keys{.someLocked = lockedItem};
    keys.keys.reserve(found.size());
    for (auto& entry : found) keys.keys.push_back(std::move(entry.second));
    return keys;
  }
  if (lockedItem) return keyringUnavailable();
  if (!createIfMissing) return noMasterKey();

  GErrorSlot aliasError;
  const GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancel, aliasError.out()));
  // Creating a collection or unlocking one would ask the user for a password.
  if (!collection) return Error("the keyring has no default collection");
  if (secret_collection_get_locked(collection.get())) return keyringUnavailable();

  Result<std::string> fresh = randomBytes(kMasterKeySize);
  if (!fresh.ok()) return fresh.error();
  std::string text = base64Encode(fresh.value());
  const std::unique_ptr<SecretValue, ValueUnref> value(secret_value_new(text.c_str(), -1, "text/plain"));
  OPENSSL_cleanse(text.data(), text.size());
  GErrorSlot createError;
  const GObjectPtr<SecretItem> item(secret_item_create_sync(collection.get(), keySchema(), attributes.get(), kItemLabel,
                                                            value.get(), SECRET_ITEM_CREATE_NONE, cancel,
                                                            createError.out()));
  if (!item) return Error("the keyring does not take the master key");
  return KeyringKeys{.keys = {fresh.value()}};
}

}  // namespace

const Error& noKeyring() {
  static const Error error("no keyring answers");
  return error;
}

const Error& keyringTimedOut() {
  static const Error error("the keyring did not answer in time");
  return error;
}

const Error& noMasterKey() {
  static const Error error("the keyring holds no master key");
  return error;
}

// On time-out the lookup is cancelled and left to finish on its own; the
// thread owns everything it touches.
Result<KeyringKeys> askKeyring(bool createIfMissing) {
  struct Lookup {
    Mutex mutex;
    CondVar doneChanged;
    std::optional<Result<KeyringKeys>> result GUARDED_BY(mutex);
    GObjectPtr<GCancellable> cancel{g_cancellable_new()};
  };
  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread([lookup, createIfMissing] {
      Result<KeyringKeys> result = keyringKeys(createIfMissing, lookup->cancel.get());
      MutexLock lock(lookup->mutex);
      lookup->result.emplace(std::move(result));
      lookup->doneChanged.notifyAll();
    }).detach();
  } catch (const std::system_error&) {
    return Error("no thread for the keyring");
  }
  MutexLock lock(lookup->mutex);
  const auto deadline = std::chrono::steady_clock::now() + kKeyringTimeout;
  while (!lookup->result && lookup->doneChanged.waitUntil(lookup->mutex, deadline)) {
  }
  if (!lookup->result) {
    g_cancellable_cancel(lookup->cancel.get());
    return keyringTimedOut();
  }
  return std::move(*lookup->result);
}

}  // namespace vrn::key_protection
