#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "base/wide_text_win.h"
#include "tests/support/echo_args/echo_args.h"

// wmain: the arguments as the C runtime splits the command line, which is
// what the quoting of the process functions is written for.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(vrn::fromWide(argv[i]));
  _setmode(_fileno(stdout), _O_BINARY);
  return vrn::test::echoArgsMain(args, [](const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
  });
}
