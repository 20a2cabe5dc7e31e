#pragma once
// JSON text written by hand, where a document tree would cost more than the
// text it makes (an answer made several times a second).

#include <string>
#include <string_view>

namespace vrn::json {

// Appends the JSON text of a string, quotes included, escaped as the JSON
// library escapes it: \" \\ \b \f \n \r \t, other control characters as
// \u00xx. Other bytes are copied as they are: the caller sees to it that the
// text is UTF-8.
void appendQuoted(std::string& out, std::string_view text);

}  // namespace vrn::json
