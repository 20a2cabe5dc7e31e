// A console program that sends a GET with an API key through the program's
// own request layer and prints what came of it ("status N" or "error: ..."),
// for the scripts that probe the HTTP client from outside (certificates,
// proxies, sessions). Exit code 0 only when every request got a status.
//   vrn_fetch [--times N] [--body] URL [KEY]
// --times sends the request N times through one client, one after another;
// --body prints each reply's body after its status.

#include <cstdio>
#include <string>
#include <string_view>

#include "net/request.h"

int main(int argc, char** argv) {
  int times = 1;
  bool body = false;
  int at = 1;
  for (; at < argc && std::string_view(argv[at]).starts_with("--"); ++at) {
    if (std::string_view(argv[at]) == "--body") {
      body = true;
    } else if (std::string_view(argv[at]) == "--times" && at + 1 < argc) {
      times = std::stoi(argv[++at]);
    }
  }
  if (at >= argc) {
    std::fprintf(stderr, "usage: vrn_fetch [--times N] [--body] URL [KEY]\n");
    return 2;
  }
  const std::string url = argv[at];
  const std::string key = at + 1 < argc ? argv[at + 1] : "";
  const std::size_t pathStart = url.find('/', url.find("://") + 3);
  const std::string site = pathStart == std::string::npos ? url : url.substr(0, pathStart);
  const std::string path = pathStart == std::string::npos ? "/" : url.substr(pathStart);
  const vrn::ServiceConnection service{site, vrn::makeHttpClient(), std::chrono::seconds(20)};
  int failed = 0;
  for (int i = 0; i < times; ++i) {
    const auto reply = vrn::request(
        service, {.method = "GET", .path = path, .key = key, .limit = [](int) { return std::size_t{1} << 16; }});
    if (!reply.ok()) {
      std::printf("error: %s\n", reply.error().message().c_str());
      ++failed;
      continue;
    }
    std::printf("status %d\n", reply.value().status);
    if (body) std::printf("%s\n", reply.value().body.c_str());
  }
  return failed == 0 ? 0 : 1;
}
