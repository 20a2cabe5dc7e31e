#include "keys/secret_service_linux.h"

#include <gio/gio.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/environment.h"
#include "base/mutex.h"
#include "base/random.h"
#include "keys/key_protection.h"
#include "keys/secret_transfer_linux.h"

namespace vrn::key_protection {

namespace {

constexpr auto kKeyringTimeout = std::chrono::seconds(5);
// How long a prompt may take to complete by itself. A service that asks for
// nobody completes it at once; one that would show a dialog does not, and is
// dismissed.
constexpr auto kPromptWait = std::chrono::seconds(2);

constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";
constexpr const char* kItemInterface = "org.freedesktop.Secret.Item";
constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";
// The path that stands for "no object": an alias with no collection behind it, or an item not
// created yet because a prompt is due first.
constexpr const char* kNoObject = "/";

// The item's attributes. "xdg:schema" names the program's schema, as other
// Secret Service clients (secret-tool) write it; the program searches by its
// purpose alone (see programItems).
constexpr const char* kSchemaAttribute = "xdg:schema";
constexpr const char* kSchemaName = "com.varnhold.Companion";
constexpr const char* kPurposeAttribute = "purpose";
constexpr const char* kPurposeValue = "key-protection";
constexpr const char* kItemLabel = "VRN Companion key protection";
constexpr const char* kContentType = "text/plain";

// ---- small owners for GLib handles ----

struct ObjectUnref {
  void operator()(gpointer p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

template <class T>
GObjectPtr<T> anotherReference(T* object) {
  return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

struct VariantUnref {
  void operator()(GVariant* p) const {
    if (p != nullptr) g_variant_unref(p);
  }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// A copy of a secret's bytes, wiped when it goes.
struct WipedBytes {
  std::string bytes;
  ~WipedBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Returns a floating reference, which the g_variant_new() call it is passed to takes over, so no
// VariantPtr is needed. The bytes are copied.
GVariant* byteArray(std::string_view bytes) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
}

// `array` must be an array of bytes: Session::start() tests the type first, and plainText() gets
// it from its format string. An empty array may come with a null pointer, so the size is looked at
// before a string is built.
std::string bytesOf(GVariant* array) {
  gsize size = 0;
  const void* data = g_variant_get_fixed_array(array, &size, 1);
  return size == 0 ? std::string() : std::string(static_cast<const char*>(data), size);
}

// One method call to the Secret Service, answered within the keyring's time.
class SecretsBus {
 public:
  // Both pointers are borrowed. keyringKeys() keeps the connection alive and the shared Lookup
  // keeps the cancellable.
  SecretsBus(GDBusConnection* bus, GCancellable* cancel) : bus_(bus), cancel_(cancel) {}

  // The reply of the expected type, or nothing when the call failed.
  VariantPtr call(const char* path, const char* interface, const char* method, GVariant* arguments,
                  const char* replyType) const {
    // Takes over floating `arguments`. A reply of another type than `replyType` counts as a
    // failure, so callers can unpack a non-null reply without testing its outer type. The cause is
    // dropped: a time-out, a cancelled lookup and an absent service all give null.
    return VariantPtr(g_dbus_connection_call_sync(
        bus_, kSecrets, path, interface, method, arguments, G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(std::chrono::milliseconds(kKeyringTimeout).count()), cancel_, nullptr));
  }

  GDBusConnection* connection() const { return bus_; }

  // The unique name that owns the Secret Service's name now; empty when the
  // bus does not say.
  std::string owner() const {
    const VariantPtr reply(g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        g_variant_new("(s)", kSecrets), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(std::chrono::milliseconds(kKeyringTimeout).count()), cancel_, nullptr));
    if (!reply) return {};
    const gchar* name = nullptr;
    g_variant_get(reply.get(), "(&s)", &name);
    return name;
  }

  VariantPtr property(const char* path, const char* interface, const char* name) const {
    VariantPtr reply =
        call(path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name), "(v)");
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    // The value arrives boxed in a variant. Unpacking gives a reference of its own, so it outlives
    // `reply`. Its type is whatever the service sent, and callers test it before reading.
    g_variant_get(reply.get(), "(v)", &value);
    return VariantPtr(value);
  }

 private:
  GDBusConnection* bus_;
  GCancellable* cancel_;
};

// An open transfer session, closed again at the end of the lookup.
class Session {
 public:
  static std::optional<Session> start(const SecretsBus& secrets) {
    Result<SecretTransfer> transfer = SecretTransfer::start();
    if (!transfer.ok()) return std::nullopt;
    VariantPtr reply =
        secrets.call(kServicePath, kServiceInterface, "OpenSession",
                     g_variant_new("(sv)", kTransferAlgorithm, byteArray(transfer.value().publicValue())), "(vo)");
    if (!reply) return std::nullopt;
    GVariant* boxed = nullptr;
    const gchar* path = nullptr;
    // `path` points into `reply`, while `boxed` is a new reference that `output` must release.
    g_variant_get(reply.get(), "(v&o)", &boxed, &path);
    const VariantPtr output(boxed);
    // Built before the service's answer is checked, so that an early return below runs the
    // destructor and closes the session the service has already opened.
    Session session(secrets, path, std::move(transfer).value());
    if (!g_variant_is_of_type(output.get(), G_VARIANT_TYPE_BYTESTRING) ||
        !session.transfer_.agree(bytesOf(output.get())).ok())
      return std::nullopt;
    return session;
  }

  Session(Session&& other) noexcept
      : secrets_(other.secrets_), path_(std::move(other.path_)), transfer_(std::move(other.transfer_)) {
    // Without a path the moved-from object sends no Close. Otherwise returning from start() would
    // close the session that the caller has just received.
    other.path_.clear();
  }
  Session& operator=(Session&&) = delete;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    // After a time-out this call carries the cancelled cancellable as well, so it fails at once
    // and does not hold up the helper thread.
    if (!path_.empty()) (void)secrets_.call(path_.c_str(), "org.freedesktop.Secret.Session", "Close", nullptr, "()");
  }

  const std::string& path() const { return path_; }

  // The plain text of a secret "(oayays)" sent in this session.
  std::optional<std::string> plainText(GVariant* secret) const {
    const gchar* session = nullptr;
    GVariant* parameters = nullptr;
    GVariant* value = nullptr;
    g_variant_get(secret, "(&o@ay@ay&s)", &session, &parameters, &value, nullptr);
    // "@ay" hands out new references, which are owned from here on; "&o" only points into
    // `secret`.
    const VariantPtr ownParameters(parameters), ownValue(value);
    if (path_ != session) return std::nullopt;
    WipedBytes sealed{bytesOf(value)};
    Result<std::string> plain = transfer_.open(bytesOf(parameters), sealed.bytes);
    if (!plain.ok()) return std::nullopt;
    return std::move(plain).value();
  }

  // A secret "(oayays)" of this session holding `plain`.
  GVariant* seal(std::string_view plain) const {
    // Null when sealing fails. Otherwise the result is floating, and the g_variant_new() in
    // createKey() takes it over.
    Result<SecretTransfer::Sealed> sealed = transfer_.seal(plain);
    if (!sealed.ok()) return nullptr;
    return g_variant_new("(o@ay@ays)", path_.c_str(), byteArray(sealed.value().iv), byteArray(sealed.value().value),
                         kContentType);
  }

 private:
  Session(const SecretsBus& secrets, std::string path, SecretTransfer transfer)
      : secrets_(secrets), path_(std::move(path)), transfer_(std::move(transfer)) {}

  const SecretsBus& secrets_;
  std::string path_;
  SecretTransfer transfer_;
};

GVariant* keyAttributes(bool withSchema) {
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  if (withSchema) g_variant_builder_add(&attributes, "{ss}", kSchemaAttribute, kSchemaName);
  g_variant_builder_add(&attributes, "{ss}", kPurposeAttribute, kPurposeValue);
  return g_variant_builder_end(&attributes);
}

struct Collection {
  std::string path;
  bool locked;
};

// A collection or item whose state cannot be read counts as locked: it is
// never read, and never taken to prove that the master key is gone.
bool isLocked(const SecretsBus& secrets, const char* path, const char* interface) {
  const VariantPtr locked = secrets.property(path, interface, "Locked");
  return !locked || !g_variant_is_of_type(locked.get(), G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(locked.get());
}

std::optional<std::vector<Collection>> collectionsOf(const SecretsBus& secrets) {
  const VariantPtr paths = secrets.property(kServicePath, kServiceInterface, "Collections");
  if (!paths || !g_variant_is_of_type(paths.get(), G_VARIANT_TYPE_OBJECT_PATH_ARRAY)) return std::nullopt;
  std::vector<Collection> collections;
  GVariantIter iter;
  g_variant_iter_init(&iter, paths.get());
  const gchar* path = nullptr;
  while (g_variant_iter_loop(&iter, "&o", &path))
    collections.push_back({path, isLocked(secrets, path, kCollectionInterface)});
  return collections;
}

// An item that names another program's schema beside the same purpose.
bool ofAnotherSchema(const SecretsBus& secrets, const char* item) {
  const VariantPtr attributes = secrets.property(item, kItemInterface, "Attributes");
  if (!attributes || !g_variant_is_of_type(attributes.get(), G_VARIANT_TYPE("a{ss}"))) return false;
  const gchar* schema = nullptr;
  return g_variant_lookup(attributes.get(), kSchemaAttribute, "&s", &schema) && std::string_view(schema) != kSchemaName;
}

struct ProgramItems {
  VariantPtr unlocked;              // an "ao"
  std::vector<std::string> locked;  // locked by themselves in an unlocked collection
};

// The program's items in the unlocked collections. Each collection is
// searched by itself: a search of the whole service makes KeePassXC ask the
// user to unlock its locked databases. The search names the purpose alone,
// since a keyring that knows a locked item's attributes only in hashed form
// (gnome-keyring, for a keyring loaded locked from disk) never matches
// "xdg:schema"; items of another program's schema are left out afterwards by
// their attributes. An item may be locked by itself: KeePassXC keeps each
// item locked for a client until the user allows it, so such an item is
// never read, which would bring up its dialog: opening a held key asks for it
// once by itself (see askConsent).
std::optional<ProgramItems> programItems(const SecretsBus& secrets, const std::vector<Collection>& collections) {
  ProgramItems program;
  GVariantBuilder unlocked;
  g_variant_builder_init(&unlocked, G_VARIANT_TYPE_OBJECT_PATH_ARRAY);
  for (const Collection& collection : collections) {
    if (collection.locked) continue;
    const VariantPtr found = secrets.call(collection.path.c_str(), kCollectionInterface, "SearchItems",
                                          g_variant_new("(@a{ss})", keyAttributes(false)), "(ao)");
    if (!found) {
      g_variant_builder_clear(&unlocked);
      return std::nullopt;
    }
    const VariantPtr paths(g_variant_get_child_value(found.get(), 0));
    GVariantIter iter;
    g_variant_iter_init(&iter, paths.get());
    const gchar* item = nullptr;
    while (g_variant_iter_loop(&iter, "&o", &item)) {
      if (ofAnotherSchema(secrets, item)) continue;
      if (isLocked(secrets, item, kItemInterface)) {
        program.locked.emplace_back(item);
      } else {
        g_variant_builder_add(&unlocked, "o", item);
      }
    }
  }
  program.unlocked.reset(g_variant_ref_sink(g_variant_builder_end(&unlocked)));
  return program;
}

struct FoundKey {
  guint64 created;
  MasterKey key;
};

struct ReadKeys {
  std::vector<FoundKey> keys;
  std::size_t unreadable = 0;  // secrets that came but hold no master key
  std::size_t withheld = 0;    // items whose secret did not come (locked by themselves)
};

// The master key in a secret, when it holds one.
std::optional<MasterKey> masterKeyIn(const Session& session, GVariant* secret) {
  std::optional<std::string> text = session.plainText(secret);
  if (!text) return std::nullopt;
  Result<std::string> key = base64Decode(*text);
  OPENSSL_cleanse(text->data(), text->size());
  if (!key.ok()) return std::nullopt;
  MasterKey bytes = std::move(key).value();
  if (bytes.size() != kMasterKeySize) {
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return std::nullopt;
  }
  return bytes;
}

// The master keys in the items' secrets; nothing when the secrets could not
// be asked for, so that a keyring slow to answer never leads to a second
// master key beside the first.
std::optional<ReadKeys> keysIn(const SecretsBus& secrets, const Session& session, GVariant* items) {
  ReadKeys read;
  const std::size_t asked = g_variant_n_children(items);
  if (asked == 0) return read;
  VariantPtr reply = secrets.call(kServicePath, kServiceInterface, "GetSecrets",
                                  g_variant_new("(@aoo)", items, session.path().c_str()), "(a{o(oayays)})");
  if (!reply) return std::nullopt;
  VariantPtr secretsByItem(g_variant_get_child_value(reply.get(), 0));
  const std::size_t came = g_variant_n_children(secretsByItem.get());
  read.withheld = came < asked ? asked - came : 0;
  GVariantIter iter;
  g_variant_iter_init(&iter, secretsByItem.get());
  const gchar* item = nullptr;
  GVariant* secret = nullptr;
  while (g_variant_iter_loop(&iter, "{&o@(oayays)}", &item, &secret)) {
    std::optional<MasterKey> key = masterKeyIn(session, secret);
    if (!key) {
      ++read.unreadable;
      continue;
    }
    const VariantPtr created = secrets.property(item, kItemInterface, "Created");
    const guint64 when =
        created && g_variant_is_of_type(created.get(), G_VARIANT_TYPE_UINT64) ? g_variant_get_uint64(created.get()) : 0;
    read.keys.push_back({.created = when, .key = std::move(*key)});
  }
  return read;
}

// What a prompt ended with; shared with the signal handlers, which may run
// after the wait has ended.
struct PromptAnswer {
  bool completed = false;
  bool dismissed = true;
  bool serviceGone = false;  // the Secret Service left the bus meanwhile
};

using SharedAnswer = std::shared_ptr<PromptAnswer>;

void onPromptCompleted(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                       gpointer data) {
  PromptAnswer& answer = **static_cast<SharedAnswer*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)"))) return;
  gboolean dismissed = TRUE;
  g_variant_get(parameters, "(bv)", &dismissed, nullptr);
  answer.completed = true;
  answer.dismissed = dismissed != FALSE;
}

void onOwnerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                    gpointer data) {
  const gchar* newOwner = nullptr;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
  g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &newOwner);
  if (*newOwner == '\0') (**static_cast<SharedAnswer*>(data)).serviceGone = true;
}

guint subscribe(GDBusConnection* bus, const char* sender, const char* interface, const char* member, const char* path,
                const char* arg0, GDBusSignalCallback handler, const SharedAnswer& answer) {
  return g_dbus_connection_signal_subscribe(bus, sender, interface, member, path, arg0, G_DBUS_SIGNAL_FLAGS_NONE,
                                            handler, new SharedAnswer(answer),
                                            [](gpointer data) { delete static_cast<SharedAnswer*>(data); });
}

enum class PromptEnd { accepted, dismissed, unanswered };

// Lets the service run a prompt and waits for it to complete: for at most
// `wait` when one is given, and otherwise, as for the player's answer, until
// it completes or the service leaves the bus. A prompt still open after its
// wait would be waiting for a person, and is dismissed.
PromptEnd runPrompt(const SecretsBus& secrets, const char* prompt, std::optional<std::chrono::milliseconds> wait) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GDBusConnection* bus = secrets.connection();
  auto answer = std::make_shared<PromptAnswer>();
  const guint completed =
      subscribe(bus, nullptr, kPromptInterface, "Completed", prompt, nullptr, onPromptCompleted, answer);
  const guint owner = subscribe(bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                "/org/freedesktop/DBus", kSecrets, onOwnerChanged, answer);
  bool waited = false;
  if (secrets.call(prompt, kPromptInterface, "Prompt", g_variant_new("(s)", ""), "()")) {
    GSource* timeout = nullptr;
    if (wait) {
      timeout = g_timeout_source_new(static_cast<guint>(wait->count()));
      g_source_set_callback(
          timeout,
          [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
          },
          &waited, nullptr);
      g_source_attach(timeout, context);
    }
    while (!answer->completed && !answer->serviceGone && !waited) g_main_context_iteration(context, TRUE);
    if (timeout != nullptr) {
      g_source_destroy(timeout);
      g_source_unref(timeout);
    }
  }
  g_dbus_connection_signal_unsubscribe(bus, completed);
  g_dbus_connection_signal_unsubscribe(bus, owner);
  // The subscriptions let go of their data in this context, at its next turn.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  if (!answer->completed) {
    if (wait) (void)secrets.call(prompt, kPromptInterface, "Dismiss", nullptr, "()");
    return PromptEnd::unanswered;
  }
  return answer->dismissed ? PromptEnd::dismissed : PromptEnd::accepted;
}

// Stores a new master key in the default collection, unless that would ask
// the user for anything (a locked collection, none at all, a prompt that
// does not complete by itself).
Result<KeyringKeys> createKey(const SecretsBus& secrets, const Session& session) {
  VariantPtr alias = secrets.call(kServicePath, kServiceInterface, "ReadAlias", g_variant_new("(s)", "default"), "(o)");
  const gchar* collection = nullptr;
  if (alias) g_variant_get(alias.get(), "(&o)", &collection);
  if (collection == nullptr || std::string_view(collection) == kNoObject)
    return Error("the keyring has no default collection");
  if (isLocked(secrets, collection, kCollectionInterface)) return keyringLocked();

  Result<std::string> fresh = randomBytes(kMasterKeySize);
  if (!fresh.ok()) return fresh.error();
  std::string text = base64Encode(fresh.value());
  GVariant* secret = session.seal(text);
  OPENSSL_cleanse(text.data(), text.size());
  if (secret == nullptr) return Error("the keyring does not take the master key");

  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label", g_variant_new_string(kItemLabel));
  g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes", keyAttributes(true));
  VariantPtr created =
      secrets.call(collection, kCollectionInterface, "CreateItem",
                   g_variant_new("(@a{sv}@(oayays)b)", g_variant_builder_end(&properties), secret, FALSE), "(oo)");
  if (!created) return Error("the keyring does not take the master key");
  const gchar* item = nullptr;
  const gchar* prompt = nullptr;
  g_variant_get(created.get(), "(&o&o)", &item, &prompt);
  // KeePassXC answers every new item with a prompt, which it completes at
  // once without showing anything.
  if (std::string_view(item) == kNoObject && runPrompt(secrets, prompt, kPromptWait) != PromptEnd::accepted)
    return Error("the keyring does not take the master key");
  return KeyringKeys{.keys = {std::move(fresh).value()}};
}

// ---- the run's connections, and the player's consent ----

// What became of the request to allow the program to read its own items.
enum class Consent {
  notAsked,
  asking,      // the service waits for the player
  allowed,     // the items should open now
  declined,    // not asked again in this run
  unanswered,  // the request could not be made, or its service went
};

// The program's own connection to a session bus, kept for the run, and the
// consent asked over it of the Secret Service's present owner (a keyring
// started anew has forgotten what it allowed, and is asked again).
struct RunBus {
  GObjectPtr<GDBusConnection> connection;
  std::string secretsOwner;
  Consent consent = Consent::notAsked;
};

struct RunBuses {
  Mutex mutex;
  std::map<std::string, RunBus> byAddress GUARDED_BY(mutex);
};

// Never destroyed: a lookup abandoned to a hung keyring, or a request that
// waits for the player, may still reach it while the program ends.
RunBuses& runBuses() {
  static auto* const buses = new RunBuses;
  return *buses;
}

bool isOpen(const GObjectPtr<GDBusConnection>& connection) {
  return connection && !g_dbus_connection_is_closed(connection.get());
}

// The run's connection to the bus at `address`, made at its first use and
// again once it has closed. Connecting may take the keyring's whole time, so
// no lock is held meanwhile.
GObjectPtr<GDBusConnection> runBus(const std::string& address, GCancellable* cancel) {
  RunBuses& buses = runBuses();
  {
    MutexLock lock(buses.mutex);
    if (const auto it = buses.byAddress.find(address); it != buses.byAddress.end() && isOpen(it->second.connection))
      return anotherReference(it->second.connection.get());
  }
  GObjectPtr<GDBusConnection> fresh(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancel, nullptr));
  if (!fresh) return nullptr;
  MutexLock lock(buses.mutex);
  RunBus& run = buses.byAddress[address];
  if (isOpen(run.connection)) return anotherReference(run.connection.get());
  // Another connection is another client, which nothing has allowed yet.
  run = RunBus{.connection = anotherReference(fresh.get())};
  return fresh;
}

// The answer counts only for the connection and the service it was asked
// over.
void recordConsent(GDBusConnection* bus, const std::string& address, const std::string& owner, Consent consent) {
  RunBuses& buses = runBuses();
  MutexLock lock(buses.mutex);
  RunBus& run = buses.byAddress[address];
  if (run.connection.get() == bus && run.secretsOwner == owner && run.consent == Consent::asking) run.consent = consent;
}

// Asks the service to unlock the items and waits for the player's answer to
// the prompt it shows. Runs on a thread of its own.
void requestUnlock(const GObjectPtr<GDBusConnection>& bus, const std::string& address, const std::string& owner,
                   const std::vector<std::string>& items) {
  const SecretsBus secrets(bus.get(), nullptr);
  GVariantBuilder paths;
  g_variant_builder_init(&paths, G_VARIANT_TYPE_OBJECT_PATH_ARRAY);
  for (const std::string& item : items) g_variant_builder_add(&paths, "o", item.c_str());
  const VariantPtr reply = secrets.call(kServicePath, kServiceInterface, "Unlock",
                                        g_variant_new("(@ao)", g_variant_builder_end(&paths)), "(aoo)");
  Consent consent = Consent::unanswered;
  if (reply) {
    const gchar* prompt = nullptr;
    g_variant_get(reply.get(), "(@ao&o)", nullptr, &prompt);
    if (std::string_view(prompt) == kNoObject) {
      consent = Consent::allowed;
    } else {
      const PromptEnd end = runPrompt(secrets, prompt, std::nullopt);
      consent = end == PromptEnd::accepted    ? Consent::allowed
                : end == PromptEnd::dismissed ? Consent::declined
                                              : Consent::unanswered;
    }
  }
  recordConsent(bus.get(), address, owner, consent);
}

// Why the program's own items, locked by themselves, keep the master key
// back; asks the player to allow the program the first time in the run. The
// request waits for a person, so it runs on a thread of its own, and a later
// lookup finds the items open once the player allows it.
const Error& askConsent(const std::string& address, const SecretsBus& secrets, const std::vector<std::string>& items) {
  const std::string owner = secrets.owner();
  Consent consent = Consent::unanswered;
  bool ask = false;
  {
    RunBuses& buses = runBuses();
    MutexLock lock(buses.mutex);
    RunBus& run = buses.byAddress[address];
    if (run.secretsOwner != owner) run = RunBus{.connection = std::move(run.connection), .secretsOwner = owner};
    ask = !owner.empty() && run.consent == Consent::notAsked;
    if (ask) run.consent = Consent::asking;
    consent = run.consent;
  }
  if (ask) {
    try {
      std::thread([bus = anotherReference(secrets.connection()), address, owner, items] {
        requestUnlock(bus, address, owner, items);
      }).detach();
    } catch (const std::system_error&) {
      recordConsent(secrets.connection(), address, owner, Consent::unanswered);
      consent = Consent::unanswered;
    }
  }
  if (consent == Consent::asking) return keyringAsksConsent();
  if (consent == Consent::declined) return keyringConsentDeclined();
  return keyringLocked();
}

// Runs on the helper thread. Every call gets the cancellable, so an abandoned
// lookup ends as soon as the caller gives up. Nothing here unlocks or
// prompts for a password: a locked collection is neither searched nor opened,
// and while one is locked, finding no master key proves nothing.
Result<KeyringKeys> keyringKeys(const std::string& address, bool createIfMissing, LockedItems locked,
                                GCancellable* cancel) {
  const GObjectPtr<GDBusConnection> bus = runBus(address, cancel);
  if (!bus) return noKeyring();
  const SecretsBus secrets(bus.get(), cancel);
  const std::optional<Session> session = Session::start(secrets);
  if (!session) return noKeyring();

  const std::optional<std::vector<Collection>> collections = collectionsOf(secrets);
  if (!collections) return Error("the keyring cannot be searched");
  const std::optional<ProgramItems> items = programItems(secrets, *collections);
  if (!items) return Error("the keyring cannot be searched");
  std::optional<ReadKeys> read = keysIn(secrets, *session, items->unlocked.get());
  if (!read) return Error("the keyring cannot be read");
  const bool itemLocked = !items->locked.empty() || read->withheld != 0;
  const bool someLocked =
      itemLocked || std::any_of(collections->begin(), collections->end(), [](const Collection& c) { return c.locked; });

  std::vector<FoundKey>& found = read->keys;
  if (!found.empty()) {
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.created < b.created; });
    KeyringKeys keys{.someLocked = someLocked, .someUnreadable = read->unreadable != 0};
    keys.keys.reserve(found.size());
    for (auto& entry : found) keys.keys.push_back(std::move(entry.key));
    return keys;
  }
  // A master key that came garbled, or one of the program's items that is
  // locked, may well hold the master key that sealed the stored key: a new
  // one beside it would only hide it.
  if (read->unreadable != 0) return keyringUnreadable();
  if (!items->locked.empty() && locked == LockedItems::askToUnlock) return askConsent(address, secrets, items->locked);
  if (itemLocked || (someLocked && !createIfMissing)) return keyringLocked();
  if (!createIfMissing) return noMasterKey();
  return createKey(secrets, *session);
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
Result<KeyringKeys> askKeyring(bool createIfMissing, LockedItems locked) {
  const std::optional<std::string> address = getEnv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || address->empty()) return noKeyring();
  struct Lookup {
    Mutex mutex;
    CondVar doneChanged;
    std::optional<Result<KeyringKeys>> result GUARDED_BY(mutex);
    GObjectPtr<GCancellable> cancel{g_cancellable_new()};
  };
  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread([lookup, address = *address, createIfMissing, locked] {
      Result<KeyringKeys> result = keyringKeys(address, createIfMissing, locked, lookup->cancel.get());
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
