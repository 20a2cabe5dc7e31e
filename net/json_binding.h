#pragma once
// Reading JSON into records and the rules every reply and the settings file
// share. A record declares its fields once:
//
//   struct Outcome {
//     bool Duplicate = false;
//     std::string Status;
//     static constexpr auto jsonFields() {
//       return std::make_tuple(json::field("duplicate", &Outcome::Duplicate),
//                              json::field("status", &Outcome::Status));
//     }
//   };
//
// Rules: object keys are matched to fields without regard to ASCII letter
// case, an exact match first; keys the record lacks are ignored; null counts
// as a missing key. A value of the wrong type (text for a number, a fraction
// or an out-of-range number for a whole number) is an error: the other fields
// are still taken, and the first such error is returned, so a caller that must
// discard the record can, and the settings file can keep what it could read.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/text.h"

namespace vrn::json {

using Value = nlohmann::ordered_json;

template <class Record, class T>
struct Field {
  const char* key;
  T Record::*member;
};

template <class Record, class T>
constexpr Field<Record, T> field(const char* key, T Record::*member) {
  return {key, member};
}

template <class T>
concept JsonRecord = requires {
  T::jsonFields();
};

namespace detail {

// Collects the first error of a decoding and goes on.
class Errors {
 public:
  void add(std::string message) {
    if (!first_) first_ = std::move(message);
  }
  Status result() const { return first_ ? Status(Error(*first_)) : Status(); }

 private:
  std::optional<std::string> first_;
};

void wrongType(Errors& errors, const Value& value, std::string_view wanted);

inline void read(const Value& v, std::string& out, Errors& errors) {
  if (v.is_string())
    out = v.get<std::string>();
  else
    wrongType(errors, v, "text");
}

inline void read(const Value& v, bool& out, Errors& errors) {
  if (v.is_boolean())
    out = v.get<bool>();
  else
    wrongType(errors, v, "true or false");
}

void read(const Value& v, std::int64_t& out, Errors& errors);

template <class T>
void read(const Value& v, std::optional<T>& out, Errors& errors) {
  T inner{};
  Errors local;
  read(v, inner, local);
  if (local.result().ok())
    out = std::move(inner);
  else
    errors.add(local.result().error().message());
}

template <class T>
void read(const Value& v, std::vector<T>& out, Errors& errors) {
  if (!v.is_array()) return wrongType(errors, v, "a list");
  out.clear();
  for (const Value& element : v) {
    T item{};
    if (!element.is_null()) read(element, item, errors);
    out.push_back(std::move(item));
  }
}

template <class T>
void read(const Value& v, std::map<std::string, T>& out, Errors& errors) {
  if (!v.is_object()) return wrongType(errors, v, "an object");
  for (const auto& [key, element] : v.items()) {
    if (element.is_null()) continue;
    T item{};
    Errors local;
    read(element, item, local);
    if (local.result().ok())
      out[key] = std::move(item);
    else
      errors.add(local.result().error().message());
  }
}

template <JsonRecord R>
void read(const Value& v, R& record, Errors& errors);

template <class R, class F>
bool tryField(const Value& v, R& record, const F& field, bool matches, Errors& errors) {
  if (!matches) return false;
  if (!v.is_null()) read(v, record.*(field.member), errors);
  return true;
}

template <JsonRecord R>
void read(const Value& v, R& record, Errors& errors) {
  if (!v.is_object()) return wrongType(errors, v, "an object");
  constexpr auto fields = R::jsonFields();
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& key = it.key();
    const Value& value = it.value();
    const bool exact =
        std::apply([&](const auto&... f) { return (tryField(value, record, f, key == f.key, errors) || ...); }, fields);
    if (exact) continue;
    std::apply([&](const auto&... f) { (tryField(value, record, f, equalsIgnoreCase(key, f.key), errors) || ...); },
               fields);
  }
}

}  // namespace detail

// Fills the record from a parsed value (null fills nothing).
template <JsonRecord R>
Status decodeValue(const Value& value, R& record) {
  if (value.is_null()) return {};
  detail::Errors errors;
  detail::read(value, record, errors);
  return errors.result();
}

// Parses text that must be one JSON value and nothing else (white space
// aside). Malformed text changes nothing in the record.
Result<Value> parseDocument(std::string_view text);

// Parses the first JSON value of the text; whatever follows it is not
// examined.
Result<Value> parseFirstValue(std::string_view text);

template <JsonRecord R>
Status decodeDocument(std::string_view text, R& record) {
  auto value = parseDocument(text);
  if (!value.ok()) return value.error();
  return decodeValue(value.value(), record);
}

template <JsonRecord R>
Status decodeFirstValue(std::string_view text, R& record) {
  auto value = parseFirstValue(text);
  if (!value.ok()) return value.error();
  return decodeValue(value.value(), record);
}

// JSON text of a string, quotes included, escaped as JSON requires.
std::string quote(std::string_view text);

}  // namespace vrn::json
