/*
 * Gives each retryable keyring failure one lasting error object, so that keyMayOpenLater can
 * recognise it by identity.
 */
#include "keys/key_protection.h"

namespace vrn {

const Error& keyringLocked() {
  static const Error error("the keyring is locked");
  return error;
}

const Error& keyringNotAnswering() {
  static const Error error("the keyring does not answer");
  return error;
}

const Error& keyringUnreadable() {
  static const Error error("the keyring's master key does not open");
  return error;
}

// A new Error with the same words would not match; return these very objects.
bool keyMayOpenLater(const Error& error) {
  return error.sameAs(keyringLocked()) || error.sameAs(keyringNotAnswering()) || error.sameAs(keyringUnreadable());
}

}  // namespace vrn
