#pragma once
// Environment variables as UTF-8 text (on Windows read through the wide API,
// so a value such as C:\Users\Jörg arrives intact).

#include <optional>
#include <string>

namespace vrn {

// The variable's value, or nothing when it is not set.
std::optional<std::string> getEnv(const std::string& name);

// Sets the variable, or removes it when the value is nothing.
void setEnv(const std::string& name, const std::optional<std::string>& value);

}  // namespace vrn
