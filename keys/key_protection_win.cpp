// The key is sealed with DPAPI in the current user's scope: only this user,
// logged on to this machine (or roaming with the same profile), can open it.
// No extra entropy: the blob is already bound to the user's logon secret,
// and a second secret would have to be stored somewhere beside it.
// The blob is written as Base64 so that the settings file stays text.

#include <windows.h>
// dpapi.h needs the types of windows.h first.
#include <dpapi.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string_view>

#include "base/base64.h"
#include "keys/key_protection.h"

namespace vrn {

namespace {

// Output of CryptProtectData / CryptUnprotectData is owned by LocalAlloc.
struct LocalFreeDeleter {
  void operator()(BYTE* p) const { LocalFree(p); }
};
using LocalBytes = std::unique_ptr<BYTE, LocalFreeDeleter>;

DATA_BLOB blobOf(const std::string& bytes) {
  DATA_BLOB blob{};
  blob.cbData = static_cast<DWORD>(bytes.size());
  blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  return blob;
}

// A DPAPI blob begins with its version (1) and a 16-byte provider id: on
// Windows the GUID {df9d8cd0-1501-11d1-8c7a-00c04fc297eb}, under Wine the
// text "Wine Crypt32 ok" and a NUL.
constexpr std::string_view kVersion{"\x01\x00\x00\x00", 4};
constexpr std::string_view kProviders[] = {
    {"\xd0\x8c\x9d\xdf\x01\x15\xd1\x11\x8c\x7a\x00\xc0\x4f\xc2\x97\xeb", 16},
    {"Wine Crypt32 ok\0", 16},
};

}  // namespace

bool isProtectedKey(const std::string& text) {
  const Result<std::string> blob = base64Decode(text);
  if (!blob.ok() || !blob.value().starts_with(kVersion)) return false;
  const std::string_view provider = std::string_view(blob.value()).substr(kVersion.size(), 16);
  return std::find(std::begin(kProviders), std::end(kProviders), provider) != std::end(kProviders);
}

Result<std::string> protectKey(const std::string& plainKey) {
  if (plainKey.empty()) return std::string();
  DATA_BLOB in = blobOf(plainKey);
  DATA_BLOB out{};
  if (!CryptProtectData(&in, L"VRN Companion", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return Error("the key cannot be protected");
  }
  const LocalBytes owned(out.pbData);
  return base64Encode(std::string_view(reinterpret_cast<const char*>(out.pbData), out.cbData));
}

Result<std::string> unprotectKey(const std::string& protectedText) {
  if (protectedText.empty()) return std::string();
  Result<std::string> blob = base64Decode(protectedText);
  if (!blob.ok()) return Error("not a protected key");
  DATA_BLOB in = blobOf(blob.value());
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return Error("the protected key does not open");
  }
  const LocalBytes owned(out.pbData);
  std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  return plain;
}

}  // namespace vrn
