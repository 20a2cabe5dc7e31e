#pragma once
// The master key in the Secret Service (GNOME Keyring, KWallet, KeePassXC):
// an item of the schema "com.varnhold.Companion" with the attribute
// purpose=key-protection, label "VRN Companion key protection", in the
// default collection, its secret written as Base64 text so that secret-tool
// shows it legibly. There the key is encrypted at rest with the user's login
// password.
//
// The program speaks the Secret Service's D-Bus protocol itself, over GIO,
// which the tray has loaded already: the secret travels encrypted
// (keys/secret_transfer_linux.h), and no client library of its own (with its
// cryptography library) is loaded for one question at start.
//
// Nothing here may wait for a person or a hung daemon: the service is asked
// from a helper thread with a cancellable and abandoned after five seconds,
// and no call that can prompt (unlocking, creating a collection) is made.

#include <vector>

#include "base/result.h"
#include "keys/key_sealing_linux.h"

namespace vrn::key_protection {

struct KeyringKeys {
  // Oldest first: should two have been made at once, every program picks the
  // same one to seal with, and opening tries each.
  std::vector<MasterKey> keys;
  bool someLocked = false;  // items whose secret the locked keyring keeps back
};

// The master keys the Secret Service holds, making one when there is none and
// `createIfMissing` is set. Fails with keyringUnavailable() when the keyring
// is locked. The errors below are recognised by identity.
Result<KeyringKeys> askKeyring(bool createIfMissing);

// No Secret Service answers on the bus.
const Error& noKeyring();
// It did not answer within five seconds.
const Error& keyringTimedOut();
// It answers but holds no master key.
const Error& noMasterKey();

}  // namespace vrn::key_protection
