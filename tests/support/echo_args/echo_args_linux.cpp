/*
 * Passes on the arguments after the program name and flushes each answer to stdout.
 */
#include <cstdio>

#include "tests/support/echo_args/echo_args.h"

int main(int argc, char** argv) {
  return vrn::test::echoArgsMain({argv + 1, argv + argc}, [](const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
  });
}
