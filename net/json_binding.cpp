/*
 * Turns JSON text into values and strings into JSON text, and checks a value's type when it is
 * bound to a 64-bit integer. Malformed text comes back from the two parse functions as an Error,
 * while the binding step adds its messages to the caller's Errors and carries on. Quoting builds
 * its text directly, without making a Value.
 */
#include "net/json_binding.h"

#include <limits>
#include <sstream>

#include "net/json_text.h"

namespace vrn::json {
namespace detail {

static const char* typeName(const Value& v) {
  if (v.is_string()) return "text";
  if (v.is_boolean()) return "true or false";
  // Must come before is_number(), which is true of fractions too.
  if (v.is_number_float()) return "a fraction";
  if (v.is_number()) return "a number";
  if (v.is_array()) return "a list";
  if (v.is_object()) return "an object";
  return "null";
}

void wrongType(Errors& errors, const Value& value, std::string_view wanted) {
  errors.add(std::string("json: found ") + typeName(value) + " where " + std::string(wanted) + " belongs");
}

// On a mismatch `out` keeps its old value. Even 1.0 is refused, being held as a float.
void read(const Value& v, std::int64_t& out, Errors& errors) {
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
  } else if (v.is_number_unsigned()) {
    // The parser holds non-negative integers as unsigned, so a plain 5 comes this way;
    // 9223372036854775808, one above the largest int64, is refused rather than wrapped to a
    // negative.
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      errors.add("json: number out of range for a whole number");
    } else {
      out = static_cast<std::int64_t>(u);
    }
  } else {
    wrongType(errors, v, "a whole number");
  }
}

}  // namespace detail

Result<Value> parseDocument(std::string_view text) {
  Value value = Value::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return Error("json: malformed text");
  return value;
}

Result<Value> parseFirstValue(std::string_view text) {
  // The stream reader stops after the first complete value.
  std::istringstream in{std::string(text)};
  try {
    Value value;
    in >> value;
    return value;
  } catch (const Value::exception&) {
    // Text of blanks alone is not empty, so it counts as malformed.
    return Error(text.empty() ? "json: no value" : "json: malformed text");
  }
}

void appendQuoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;  // where the run of bytes copied as they are begins
  for (std::size_t at = 0; at < text.size(); ++at) {
    // Unsigned, so that UTF-8 bytes from 0x80 up don't compare as negative and get escaped as
    // control characters.
    const auto c = static_cast<unsigned char>(text[at]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // For a"b this copies a when the quote is met, and the append after the loop copies b.
    out.append(text.substr(plain, at - plain));
    plain = at + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.substr(plain));
  out += '"';
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  appendQuoted(out, text);
  return out;
}

}  // namespace vrn::json
