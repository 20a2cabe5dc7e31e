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
// no call that can prompt for a password (unlocking a collection, creating
// one, searching a locked one) is made, and a prompt the service offers a new
// item is dismissed unless it completes by itself within two seconds.
//
// One request does reach the player, once per run: KeePassXC keeps each item
// locked for every client but the one that made it until the player allows
// that client, so a later run finds its own item locked in an unlocked
// collection. Opening a held key then asks the service to unlock that item,
// on a thread of its own that waits for the player's answer; the lookups
// meanwhile say that the keyring asks, and find the item open once allowed.
// The program keeps one connection to each bus for the run, since the service
// allows that connection and no other.

#include <vector>

#include "base/result.h"
#include "keys/key_sealing_linux.h"

namespace vrn::key_protection {

struct KeyringKeys {
  // Oldest first: should two have been made at once, every program picks the
  // same one to seal with, and opening tries each.
  std::vector<MasterKey> keys;
  // A collection is locked, or an item's secret was kept back: there may be
  // more master keys than these.
  bool someLocked = false;
  // One of the program's items handed over a secret that holds no master
  // key: the one that sealed the stored key may be that one, garbled.
  bool someUnreadable = false;
};

// What a lookup does with the program's own items that are locked by
// themselves in an unlocked collection.
enum class LockedItems {
  leave,       // counts them as locked (sealing: a save asks nobody)
  askToUnlock  // asks the player once per run to allow the program (opening a held key)
};

// The master keys the Secret Service holds, making one when there is none and
// `createIfMissing` is set (never while a secret that came holds no master
// key). Fails with keyringLocked() when it finds none while a collection is
// locked, with keyringUnreadable() when a secret it found holds no master
// key, and, when it asks the player, with keyringAsksConsent() while the
// request is open and keyringConsentDeclined() once declined. The errors
// below are recognised by identity.
Result<KeyringKeys> askKeyring(bool createIfMissing, LockedItems locked = LockedItems::leave);

// No Secret Service answers on the bus.
const Error& noKeyring();
// It did not answer within five seconds.
const Error& keyringTimedOut();
// It answers but holds no master key.
const Error& noMasterKey();

}  // namespace vrn::key_protection
