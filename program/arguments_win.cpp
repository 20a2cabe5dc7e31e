/*
 * Ignores the arguments and returns nothing, so the caller starts the program.
 */
#include "program/arguments.h"

namespace vrn {

std::optional<int> answerCommandLine(const std::vector<std::string>&) { return std::nullopt; }

}  // namespace vrn
