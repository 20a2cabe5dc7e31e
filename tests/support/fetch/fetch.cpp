// A console program that sends one GET with an API key through the program's
// own request layer and prints what came of it ("status N" or "error: ..."),
// for the scripts that probe the HTTP client from outside (certificates,
// proxies). Exit code 0 only for a reply with a status.
//   vrn_fetch URL [KEY]

#include <cstdio>
#include <string>

#include "net/request.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vrn_fetch URL [KEY]\n");
    return 2;
  }
  const std::string url = argv[1];
  const std::string key = argc > 2 ? argv[2] : "";
  const std::size_t pathStart = url.find('/', url.find("://") + 3);
  const std::string site = pathStart == std::string::npos ? url : url.substr(0, pathStart);
  const std::string path = pathStart == std::string::npos ? "/" : url.substr(pathStart);
  const vrn::ServiceConnection service{site, vrn::makeHttpClient(), std::chrono::seconds(20)};
  const auto reply = vrn::request(
      service, {.method = "GET", .path = path, .key = key, .limit = [](int) { return std::size_t{1} << 16; }});
  if (!reply.ok()) {
    std::printf("error: %s\n", reply.error().message().c_str());
    return 1;
  }
  std::printf("status %d\n", reply.value().status);
  return 0;
}
