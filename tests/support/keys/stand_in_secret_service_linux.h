#pragma once
// A Secret Service of the test's own on the session bus, for the answers a
// real keyring gives only when something is broken. It serves one unlocked
// collection holding the items a test gives it and hands over their secrets
// in the encrypted session, whole or damaged on the way as the item says.
// It takes the name org.freedesktop.secrets, so it runs on a private bus
// where no other Secret Service does (tests/support/with-keyring --none).

#include <gio/gio.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "keys/secret_transfer_linux.h"
#include "tests/support/keys/bus_name_owner_linux.h"

namespace vrn::test {

class StandInSecretService {
 public:
  // How a secret is damaged on its way to the program.
  enum class Damage {
    none,
    badPadding,    // the last block's padding does not check out
    otherSession,  // sealed in this session but sent as another session's
    cutShort,      // the sealed value is not whole blocks long
  };
  struct Item {
    std::string secret;  // the plain text the item holds
    Damage damage = Damage::none;
    std::string schema = "com.varnhold.Companion";  // empty: no "xdg:schema" attribute
  };

  // Serves the items and takes the name; waits (at most 10 s) until the
  // name is owned or refused.
  explicit StandInSecretService(std::initializer_list<Item> items);
  ~StandInSecretService();  // ends the service before its items go
  StandInSecretService(const StandInSecretService&) = delete;
  StandInSecretService& operator=(const StandInSecretService&) = delete;

  bool ready();
  // From now on a new item waits for a prompt that never completes, as one
  // that shows a dialog nobody answers.
  void promptForNewItems();
  // How many items the program asked to create, and how many prompts it
  // dismissed.
  int itemsCreated();
  int promptsDismissed();

 private:
  std::vector<guint> registerObjects(GDBusConnection* bus);
  GVariant* call(const std::string& path, const std::string& method, GVariant* parameters);
  GVariant* property(const std::string& path, const std::string& name);
  GVariant* openSession(GVariant* parameters);
  GVariant* secrets(GVariant* parameters);
  GVariant* search(GVariant* parameters, bool split);
  GVariant* secretOf(const Item& item, const std::string& session);
  static void onCall(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* onProperty(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* name,
                              GError** error, gpointer self);

  const std::vector<Item> items_;
  std::map<std::string, key_protection::SecretTransfer> sessions_;  // by path; the service's thread only
  GDBusNodeInfo* node_;
  std::mutex mutex_;
  bool prompting_ = false;
  int created_ = 0;
  int dismissed_ = 0;
  std::unique_ptr<BusNameOwner> owner_;
};

}  // namespace vrn::test
