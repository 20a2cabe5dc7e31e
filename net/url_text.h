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

// A value made fit to stand as one segment of a path: every byte but
// letters, digits, "-", "_" and "~" as "%XY", so that "/", "?", "#" and dots
// ("..") in it cannot change which address it names.
std::string percentEncodeSegment(std::string_view value);

// The number of a port written in an address ("8080"): 1 to 65535 in
// decimal digits only; nothing otherwise.
std::optional<unsigned> portNumber(std::string_view text);

// A host as an address writes it, an IPv6 literal without its brackets
// ("[::1]" is "::1"), as a resolver or a certificate check takes it.
std::string_view withoutBrackets(std::string_view host);

// The query fields of a request target ("path?a=1&b=2"), decoded, in order.
// A field that does not decode is skipped.
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view target);

}  // namespace vrn
