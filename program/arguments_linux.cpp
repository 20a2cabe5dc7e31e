/*
 * Runs answerArguments on the standard streams and flushes the output before returning its code.
 */
#include <iostream>

#include "program/arguments.h"

namespace vrn {

std::optional<int> answerCommandLine(const std::vector<std::string>& args) {
  const std::optional<int> code = answerArguments(args, std::cout, std::cerr);
  std::cout.flush();
  return code;
}

}  // namespace vrn
