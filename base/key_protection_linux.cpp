// How the API key is protected on Linux.
//
// The settings file holds, under "key", the Base64 of a small sealed blob:
//
//   "VRN" 0x01   magic and format version (4 bytes)
//   source       'S' when the master key lives in the Secret Service,
//                'F' when it lives in the master key file (1 byte)
//   nonce        12 random bytes, new for every seal
//   ciphertext   the API key sealed with AES-256-GCM under the master key,
//                followed by the 16-byte tag; the five header bytes are
//                authenticated too, so a blob cannot be re-labelled
//
// The master key is 32 random bytes per user. Its preferred home is the
// Secret Service (GNOME Keyring, KWallet, KeePassXC): an item of the schema
// "com.varnhold.Companion" with the attribute purpose=key-protection, label
// "VRN Companion key protection", in the default collection, its secret
// written as Base64 text so that secret-tool shows it legibly. There the key
// is encrypted at rest with the user's login password.
//
// Where no Secret Service answers (no session bus, no daemon, a locked
// keyring, or no answer within five seconds) the master key lives instead in
// $XDG_DATA_HOME/VRN/master.key (default ~/.local/share/VRN/master.key),
// folder 0700, file 0600, created once and never overwritten. The API key
// then still never stands in config.json in the clear, but anyone who can
// read the user's files can read both files and open it. The key is never
// written in the clear as a last resort: without a master key, protecting
// fails and the caller decides.
//
// A blob is opened only with the master key its source byte names, so a blob
// made with the file keeps opening after the keyring becomes available.
// A blob whose keyring is locked or does not answer fails with
// keyringUnavailable(): it is not a key in the clear, and may open later.
//
// The settings code calls this under the application mutex, so nothing here
// may wait for a person or a hung daemon: the Secret Service is asked from a
// helper thread with a cancellable and abandoned after five seconds, no
// libsecret call that can prompt (unlocking, creating a collection) is made,
// and without DBUS_SESSION_BUS_ADDRESS the bus is not touched at all, so
// D-Bus never autolaunches one. Master keys are kept in memory after their
// first lookup. A bus that failed once is not asked again for sealing in this
// run; opening a held key asks it again after a rest of 30 seconds, so a
// keyring that starts late or is unlocked later is found.
//
// protectKey("") and unprotectKey("") both give "": an empty key means "not
// connected" and needs no protection.

#include <fcntl.h>
#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/environment.h"
#include "base/key_protection.h"
#include "base/paths.h"
#include "base/random.h"
#include "base/unique_fd_linux.h"
#include "base/xdg_linux.h"

namespace vrn {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMasterKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::string_view kMagic{"VRN\x01", 4};
constexpr std::size_t kHeaderSize = kMagic.size() + 1;
constexpr char kFromKeyring = 'S';
constexpr char kFromFile = 'F';
// Far above any API key; keeps every length well inside OpenSSL's int.
constexpr std::size_t kMaxKeySize = std::size_t{64} * 1024;
constexpr auto kKeyringTimeout = std::chrono::seconds(5);

constexpr const char* kPurposeAttribute = "purpose";
constexpr const char* kPurposeValue = "key-protection";
constexpr const char* kItemLabel = "VRN Companion key protection";

using MasterKey = std::string;

// ---- small owners for GLib and OpenSSL handles ----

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

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};

// ---- sealing ----

Result<std::string> seal(const MasterKey& key, char source, const std::string& plain) {
  if (plain.size() > kMaxKeySize) return Error("the key is too long");
  Result<std::string> nonce = randomBytes(kNonceSize);
  if (!nonce.ok()) return nonce.error();

  std::string blob(kMagic);
  blob += source;
  blob += nonce.value();
  const std::size_t cipherAt = blob.size();
  blob.resize(cipherAt + plain.size() + kTagSize);
  auto* const out = reinterpret_cast<unsigned char*>(blob.data());
  const auto* const keyBytes = reinterpret_cast<const unsigned char*>(key.data());

  const std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int finalLen = 0;
  const bool sealed =
      ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, keyBytes, out + kHeaderSize) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, out, static_cast<int>(kHeaderSize)) == 1 &&
      EVP_EncryptUpdate(ctx.get(), out + cipherAt, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), out + cipherAt + len, &finalLen) == 1 &&
      static_cast<std::size_t>(len) + static_cast<std::size_t>(finalLen) == plain.size() &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), out + cipherAt + plain.size()) ==
          1;
  if (!sealed) return Error("the key cannot be sealed");
  return base64Encode(blob);
}

std::optional<std::string> open(const MasterKey& key, const std::string& blob) {
  const std::size_t cipherAt = kHeaderSize + kNonceSize;
  const std::size_t cipherSize = blob.size() - cipherAt - kTagSize;
  const auto* const in = reinterpret_cast<const unsigned char*>(blob.data());
  std::string plain(cipherSize, '\0');

  const std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int finalLen = 0;
  // OpenSSL wants a writable tag buffer.
  std::string tag = blob.substr(cipherAt + cipherSize);
  const bool opened =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         in + kHeaderSize) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, in, static_cast<int>(kHeaderSize)) == 1 &&
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, in + cipherAt,
                        static_cast<int>(cipherSize)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &finalLen) == 1 &&
      static_cast<std::size_t>(len) + static_cast<std::size_t>(finalLen) == cipherSize;
  if (!opened) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

// ---- the Secret Service ----

// Failures after which the bus is not asked again in this run; recognised by
// identity.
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
// lookup ends as soon as the caller gives up. Returns the usable master keys,
// oldest first: should two have been made at once, every program picks the
// same one to seal with, and opening tries each.
struct KeyringKeys {
  std::vector<MasterKey> keys;  // oldest first
  bool someLocked = false;      // items whose secret the locked keyring keeps back
};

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

// Asks the Secret Service from a helper thread and waits at most
// kKeyringTimeout. On time-out the lookup is cancelled and left to finish on
// its own; the thread owns everything it touches.
Result<KeyringKeys> askKeyring(bool createIfMissing) {
  struct Lookup {
    std::mutex mutex;
    std::condition_variable doneChanged;
    std::optional<Result<KeyringKeys>> result;
    GObjectPtr<GCancellable> cancel{g_cancellable_new()};
  };
  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread([lookup, createIfMissing] {
      Result<KeyringKeys> result = keyringKeys(createIfMissing, lookup->cancel.get());
      const std::lock_guard lock(lookup->mutex);
      lookup->result.emplace(std::move(result));
      lookup->doneChanged.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return Error("no thread for the keyring");
  }
  std::unique_lock lock(lookup->mutex);
  if (!lookup->doneChanged.wait_for(lock, kKeyringTimeout, [&] { return lookup->result.has_value(); })) {
    g_cancellable_cancel(lookup->cancel.get());
    return keyringTimedOut();
  }
  return std::move(*lookup->result);
}

// ---- the master key file ----

Result<fs::path> keyFilePath() {
  const std::optional<fs::path> dataHome = xdg::dataHome();
  if (!dataHome) return Error("no home folder for the key file");
  return *dataHome / "VRN" / "master.key";
}

Result<std::string> readAll(int fd, std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, bytes.data() + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Error("the key file cannot be read");
    got += static_cast<std::size_t>(n);
  }
  return bytes;
}

// The key in the file, nothing when there is no file, or an error.
Result<std::optional<MasterKey>> readKeyFile(const fs::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::optional<MasterKey>();
    return Error("the key file cannot be read");
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != static_cast<off_t>(kMasterKeySize)) {
    return Error("the key file is damaged");
  }
  Result<std::string> bytes = readAll(fd.get(), kMasterKeySize);
  if (!bytes.ok()) return bytes.error();
  return std::optional<MasterKey>(std::move(bytes).value());
}

// Makes the key file in one step: a complete temporary file is linked to the
// final name, which fails rather than replace a key file that another
// process made meanwhile (that one is then used). Replacing an existing key
// would make every blob sealed with it unreadable.
Result<MasterKey> createKeyFile(const fs::path& path) {
  const fs::path folder = path.parent_path();
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) == 0) {
    ::chmod(folder.c_str(), 0700);  // in case the umask took bits the folder needs
  } else if (errno != EEXIST) {
    return Error("the key folder cannot be made");
  }

  Result<std::string> key = randomBytes(kMasterKeySize);
  if (!key.ok()) return key.error();

  std::string temp = (folder / ".master.key-XXXXXX").string();
  UniqueFd fd(::mkstemp(temp.data()));  // mkstemp creates it 0600
  if (!fd.valid()) return Error("the key file cannot be made");
  struct TempRemover {
    const std::string& name;
    ~TempRemover() { ::unlink(name.c_str()); }
  } removeTemp{temp};

  if (::fchmod(fd.get(), 0600) != 0 || !writeAll(fd.get(), key.value()).ok() || ::fsync(fd.get()) != 0 || !fd.close()) {
    return Error("the key file cannot be written");
  }
  if (::link(temp.c_str(), path.c_str()) == 0) {
    if (const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.valid()) ::fsync(dir.get());
    return std::move(key).value();
  }
  int linkError = errno;
  if (linkError != EEXIST) {
    // File systems without hard links can still refuse to replace on rename.
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
      return std::move(key).value();
    linkError = errno;
  }
  if (linkError != EEXIST) return Error("the key file cannot be made");
  Result<std::optional<MasterKey>> theirs = readKeyFile(path);
  if (!theirs.ok()) return theirs.error();
  if (!theirs.value()) return Error("the key file cannot be made");
  return *theirs.value();
}

// ---- the keys of this run ----

// Guards the cache and makes lookups one at a time, so two callers never
// create two master keys.
std::mutex& cacheMutex() {
  static std::mutex mutex;
  return mutex;
}

struct Cache {
  std::map<std::string, std::vector<MasterKey>> keyringKeys;      // by bus address
  std::map<std::string, std::chrono::steady_clock::time_point> silentBuses;  // when each failed
  std::map<std::string, MasterKey> fileKeys;                      // by key file path
};

Cache& cache() {
  static Cache instance;
  return instance;
}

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
constexpr auto kSilentRest = std::chrono::seconds(30);

// The keyring's master keys, from memory when `fresh` is off. Caller holds
// cacheMutex().
Result<KeyringKeys> keyringKeysCached(bool createIfMissing, SilentBus silent, bool fresh = false) {
  const std::optional<std::string> address = busAddress();
  if (!address) return Error("no session bus");
  Cache& c = cache();
  if (const auto it = c.keyringKeys.find(*address); it != c.keyringKeys.end() && !fresh) {
    return KeyringKeys{.keys = it->second};
  }
  if (const auto it = c.silentBuses.find(*address); it != c.silentBuses.end()) {
    if (silent == SilentBus::skip || std::chrono::steady_clock::now() - it->second < kSilentRest) return noKeyring();
  }

  Result<KeyringKeys> keys = askKeyring(createIfMissing);
  if (keys.ok()) {
    c.keyringKeys[*address] = keys.value().keys;
    c.silentBuses.erase(*address);
  } else if (keys.error().sameAs(noKeyring()) || keys.error().sameAs(keyringTimedOut())) {
    c.silentBuses[*address] = std::chrono::steady_clock::now();
  }
  return keys;
}

// Caller holds cacheMutex().
Result<MasterKey> fileKeyCached(bool createIfMissing) {
  Result<fs::path> path = keyFilePath();
  if (!path.ok()) return path.error();
  Cache& c = cache();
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

}  // namespace

Result<std::string> protectKey(const std::string& plainKey) {
  if (plainKey.empty()) return std::string();
  const std::lock_guard lock(cacheMutex());
  Result<KeyringKeys> keyring = keyringKeysCached(true, SilentBus::skip);
  if (keyring.ok()) return seal(keyring.value().keys.front(), kFromKeyring, plainKey);
  Result<MasterKey> file = fileKeyCached(true);
  if (!file.ok()) return file.error();
  return seal(file.value(), kFromFile, plainKey);
}

namespace {

// The sealed blob in a protected text, when the text has the program's form.
std::optional<std::string> sealedBlob(const std::string& protectedText) {
  Result<std::string> blob = base64Decode(protectedText);
  if (!blob.ok() || blob.value().size() < kHeaderSize + kNonceSize + kTagSize ||
      blob.value().size() > kHeaderSize + kNonceSize + kMaxKeySize + kTagSize || !blob.value().starts_with(kMagic)) {
    return std::nullopt;
  }
  const char source = blob.value()[kMagic.size()];
  if (source != kFromKeyring && source != kFromFile) return std::nullopt;
  return std::move(blob).value();
}

std::optional<std::string> openWithAny(const std::vector<MasterKey>& keys, const std::string& blob) {
  for (const MasterKey& key : keys) {
    if (std::optional<std::string> plain = open(key, blob)) return plain;
  }
  return std::nullopt;
}

// Caller holds cacheMutex().
Result<std::string> openWithKeyring(const std::string& blob) {
  Result<KeyringKeys> keys = keyringKeysCached(false, SilentBus::askAfterRest);
  if (keys.ok()) {
    if (std::optional<std::string> plain = openWithAny(keys.value().keys, blob)) return std::move(*plain);
    // The keys in memory may not be all: ask again for any that came since
    // or that a locked keyring keeps back.
    keys = keyringKeysCached(false, SilentBus::askAfterRest, true);
    if (keys.ok()) {
      if (std::optional<std::string> plain = openWithAny(keys.value().keys, blob)) return std::move(*plain);
      if (keys.value().someLocked) return keyringUnavailable();
      return Error("the protected key does not open");
    }
  }
  // The keyring holds no master key any more: that blob is lost for good.
  // Anything else (locked, no daemon yet, no answer) may pass.
  if (keys.error().sameAs(noMasterKey())) return keys.error();
  return keyringUnavailable();
}

}  // namespace

bool isProtectedKey(const std::string& text) { return sealedBlob(text).has_value(); }

const Error& keyringUnavailable() {
  static const Error error("the keyring is locked");
  return error;
}

Result<std::string> unprotectKey(const std::string& protectedText) {
  if (protectedText.empty()) return std::string();
  const std::optional<std::string> blob = sealedBlob(protectedText);
  if (!blob) return Error("not a protected key");

  const std::lock_guard lock(cacheMutex());
  if ((*blob)[kMagic.size()] == kFromKeyring) return openWithKeyring(*blob);
  Result<MasterKey> key = fileKeyCached(false);
  if (!key.ok()) return key.error();
  if (std::optional<std::string> plain = open(key.value(), *blob)) return std::move(*plain);
  return Error("the protected key does not open");
}

}  // namespace vrn
