#pragma once
// Everything the user can ask of the program, from the tray or the panel, is
// one named action taking one text argument (the panel's "arg"; the tray
// always passes empty text). The table is filled once and never changes.

#include <functional>
#include <map>
#include <string>

namespace vrn {

using Action = std::function<void(const std::string& argument)>;
using ActionTable = std::map<std::string, Action, std::less<>>;

}  // namespace vrn
