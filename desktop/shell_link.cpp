#include "desktop/shell_link.h"

#include <array>
#include <cstdint>
#include <vector>

namespace vrn {

namespace {

// A shortcut is a fixed header, optional sections that its flags announce,
// and a list of extra blocks, each with its size and signature, ended by a
// block whose size is below four. The application id lives in the property
// store block: a list of property sets, each named by a format id, whose
// values are numbered.
constexpr std::size_t kHeaderSize = 0x4C;
constexpr std::array<unsigned char, 16> kLinkClassId = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                        0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr std::uint32_t kHasIdList = 0x1;
constexpr std::uint32_t kHasLinkInfo = 0x2;
constexpr std::uint32_t kStringFlags[] = {0x4, 0x8, 0x10, 0x20, 0x40};  // name, path, folder, arguments, icon
constexpr std::uint32_t kIsUnicode = 0x80;
constexpr std::uint32_t kPropertyStoreBlock = 0xA0000009;
constexpr std::uint32_t kPropertySetVersion = 0x53505331;  // "1SPS"
// The set System.AppUserModel.* ({9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}) and its ID, number 5.
constexpr std::array<unsigned char, 16> kAppUserModelSet = {0x55, 0x28, 0x4C, 0x9F, 0x79, 0x9F, 0x39, 0x4B,
                                                            0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3};
constexpr std::uint32_t kAppUserModelIdNumber = 5;
constexpr std::uint16_t kWideText = 0x1F;  // VT_LPWSTR

std::uint32_t read32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

std::uint16_t read16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

void put32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Writes the record's length into its first four bytes.
void putSize(std::string& record) {
  const auto size = static_cast<std::uint32_t>(record.size());
  for (std::size_t i = 0; i < 4; ++i) record[i] = static_cast<char>((size >> (8 * i)) & 0xFF);
}

void put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

bool sameBytes(std::string_view bytes, std::size_t at, const std::array<unsigned char, 16>& expected) {
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (static_cast<unsigned char>(bytes[at + i]) != expected[i]) return false;
  }
  return true;
}

// Where the extra blocks begin, and where the property store block lies
// (its offset, or the end block's where there is none).
struct LinkLayout {
  std::size_t storeAt = 0;
  std::size_t storeSize = 0;  // 0: no property store block
};

std::optional<LinkLayout> readLayout(std::string_view link) {
  if (link.size() < kHeaderSize || read32(link, 0) != kHeaderSize || !sameBytes(link, 4, kLinkClassId)) {
    return std::nullopt;
  }
  const std::uint32_t flags = read32(link, 0x14);
  std::size_t at = kHeaderSize;
  auto fits = [&](std::size_t size) { return size <= link.size() && at <= link.size() - size; };
  if (flags & kHasIdList) {
    if (!fits(2)) return std::nullopt;
    const std::size_t size = 2 + read16(link, at);
    if (!fits(size)) return std::nullopt;
    at += size;
  }
  if (flags & kHasLinkInfo) {
    if (!fits(4)) return std::nullopt;
    const std::size_t size = read32(link, at);
    if (size < 4 || !fits(size)) return std::nullopt;
    at += size;
  }
  for (const std::uint32_t flag : kStringFlags) {
    if (!(flags & flag)) continue;
    if (!fits(2)) return std::nullopt;
    const std::size_t size = 2 + std::size_t{read16(link, at)} * ((flags & kIsUnicode) ? 2 : 1);
    if (!fits(size)) return std::nullopt;
    at += size;
  }
  while (true) {
    if (!fits(4)) return std::nullopt;
    const std::size_t size = read32(link, at);
    if (size < 4) return LinkLayout{at, 0};
    if (size < 8 || !fits(size)) return std::nullopt;
    if (read32(link, at + 4) == kPropertyStoreBlock) return LinkLayout{at, size};
    at += size;
  }
}

// One value of a property set: its number, type and the bytes of its whole
// record.
struct PropertyValue {
  std::uint32_t number = 0;
  std::uint16_t type = 0;
  std::string_view record;
  std::string_view data;  // after the type
};

struct PropertySet {
  std::string_view record;
  bool appUserModel = false;
  std::vector<PropertyValue> values;
};

// The property sets of a property store block's contents; nothing when they
// cannot be read.
std::optional<std::vector<PropertySet>> readPropertySets(std::string_view store) {
  std::vector<PropertySet> sets;
  std::size_t at = 0;
  while (true) {
    if (store.size() - at < 4) return std::nullopt;
    const std::size_t size = read32(store, at);
    if (size == 0) return sets;
    if (size < 28 || size > store.size() - at || read32(store, at + 4) != kPropertySetVersion) return std::nullopt;
    PropertySet set{store.substr(at, size), sameBytes(store, at + 8, kAppUserModelSet), {}};
    // Sets named by a string (the storage set) hold values of another form,
    // kept whole; only numbered values are read.
    std::size_t valueAt = 24;
    while (true) {
      if (set.record.size() - valueAt < 4) return std::nullopt;
      const std::size_t valueSize = read32(set.record, valueAt);
      if (valueSize == 0) break;
      if (valueSize > set.record.size() - valueAt) return std::nullopt;
      if (set.appUserModel) {
        if (valueSize < 13) return std::nullopt;
        const std::string_view record = set.record.substr(valueAt, valueSize);
        set.values.push_back({read32(record, 4), read16(record, 9), record, record.substr(13)});
      }
      valueAt += valueSize;
    }
    sets.push_back(set);
    at += size;
  }
}

std::optional<std::string> wideTextValue(std::string_view data) {
  if (data.size() < 4) return std::nullopt;
  const std::size_t characters = read32(data, 0);
  if (characters == 0 || characters > (data.size() - 4) / 2) return std::nullopt;
  std::u16string wide;
  for (std::size_t i = 0; i + 1 < characters; ++i) wide.push_back(static_cast<char16_t>(read16(data, 4 + 2 * i)));
  // UTF-16 to UTF-8; a lone surrogate reads as U+FFFD.
  std::string text;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      text.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      text.push_back(static_cast<char>(0xC0 | (c >> 6)));
      text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      text.push_back(static_cast<char>(0xE0 | (c >> 12)));
      text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      text.push_back(static_cast<char>(0xF0 | (c >> 18)));
      text.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return text;
}

std::string appUserModelIdSet(std::string_view id) {
  std::string value;
  put16(value, kWideText);
  put16(value, 0);
  put32(value, static_cast<std::uint32_t>(id.size() + 1));
  for (const char c : id) put16(value, static_cast<unsigned char>(c));
  put16(value, 0);
  while (value.size() % 4 != 0) value.push_back('\0');

  std::string set;
  put32(set, 0);  // the size, filled in below
  put32(set, kPropertySetVersion);
  set.append(reinterpret_cast<const char*>(kAppUserModelSet.data()), kAppUserModelSet.size());
  put32(set, static_cast<std::uint32_t>(9 + value.size()));
  put32(set, kAppUserModelIdNumber);
  set.push_back('\0');
  set += value;
  put32(set, 0);  // no more values
  putSize(set);
  return set;
}

}  // namespace

std::optional<std::string> shellLinkAppId(std::string_view link) {
  const std::optional<LinkLayout> layout = readLayout(link);
  if (!layout || layout->storeSize == 0) return std::nullopt;
  const auto sets = readPropertySets(link.substr(layout->storeAt + 8, layout->storeSize - 8));
  if (!sets) return std::nullopt;
  for (const PropertySet& set : *sets) {
    for (const PropertyValue& value : set.values) {
      if (value.number == kAppUserModelIdNumber && value.type == kWideText) return wideTextValue(value.data);
    }
  }
  return std::nullopt;
}

Result<std::string> withShellLinkAppId(std::string_view link, std::string_view id) {
  if (id.empty() || id.size() > 128) return Error("an application id has 1 to 128 characters");
  for (const char c : id) {
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E) {
      return Error("an application id is printable ASCII without spaces");
    }
  }
  const std::optional<LinkLayout> layout = readLayout(link);
  if (!layout) return Error("not a shortcut that can be read");
  // Every property the shortcut holds is kept, except an id it had.
  std::string store;
  if (layout->storeSize != 0) {
    const auto sets = readPropertySets(link.substr(layout->storeAt + 8, layout->storeSize - 8));
    if (!sets) return Error("the shortcut's properties cannot be read");
    for (const PropertySet& set : *sets) {
      if (!set.appUserModel) {
        store += set.record;
        continue;
      }
      std::string values;
      for (const PropertyValue& value : set.values) {
        if (value.number != kAppUserModelIdNumber) values += value.record;
      }
      if (values.empty()) continue;
      std::string kept(set.record.substr(0, 24));
      kept += values;
      put32(kept, 0);
      putSize(kept);
      store += kept;
    }
  }
  store += appUserModelIdSet(id);
  put32(store, 0);  // no more sets

  std::string out(link.substr(0, layout->storeAt));
  put32(out, static_cast<std::uint32_t>(8 + store.size()));
  put32(out, kPropertyStoreBlock);
  out += store;
  out += link.substr(layout->storeAt + layout->storeSize);
  return out;
}

std::string_view notificationAppId(const std::optional<std::string>& startMenuShortcut) {
  if (startMenuShortcut && shellLinkAppId(*startMenuShortcut) == kAppUserModelId) return kAppUserModelId;
  return kPowerShellAppId;
}

}  // namespace vrn
