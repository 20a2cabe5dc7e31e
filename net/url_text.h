#pragma once
// The parts of a request target that a server reads: the path and the query
// fields, percent-decoded.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vrn {

// Turns every "%XY" into its byte; in a query field "+" also stands for a
// space. Nothing when an escape is malformed ("%", "%4", "%zz").
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace);

// The query fields of a request target ("path?a=1&b=2"), decoded, in order.
// A field that does not decode is skipped.
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view target);

}  // namespace vrn
