// The WinHTTP client's framing of request bodies (run under Wine here).

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

#include "net/request.h"
#include "tests/support/fake_service.h"

namespace vrn {
namespace {

bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// A body that announces one length and delivers another, as a scan file does
// when the game rewrites it while it is sent.
class ChangingBody final : public BodySource {
 public:
  ChangingBody(std::uint64_t announced, std::size_t delivered) : announced_(announced), left_(delivered) {}
  Result<std::size_t> read(char* buffer, std::size_t size) override {
    const std::size_t n = std::min(size, left_);
    std::memset(buffer, 'x', n);
    left_ -= n;
    return n;
  }
  std::optional<std::uint64_t> length() const override { return announced_; }

 private:
  std::uint64_t announced_;
  std::size_t left_;
};

TEST(WinHttpUnderWine, ABodyThatIsNotItsAnnouncedLengthFailsTheRequest) {
  if (!underWine()) GTEST_SKIP() << "Windows itself sends bodies chunked";
  test::FakeService service;
  service.replyJson("POST", "/api/v1/scans", R"({"status":"ok"})");
  for (const std::size_t delivered : {std::size_t{10}, std::size_t{100000}, std::size_t{7000}}) {
    ChangingBody body(50000, delivered);
    const auto reply = request(service.connection(), {.method = "POST", .path = "/api/v1/scans", .body = &body,
                                                      .key = "k", .limit = [](int) { return 1000; }});
    ASSERT_FALSE(reply.ok()) << delivered;
    EXPECT_EQ(reply.error().message(), "the file changed while it was sent");
  }
  ChangingBody exact(50000, 50000);
  const auto reply = request(service.connection(), {.method = "POST", .path = "/api/v1/scans", .body = &exact,
                                                    .key = "k", .limit = [](int) { return 1000; }});
  ASSERT_TRUE(reply.ok()) << reply.error().message();
  EXPECT_EQ(reply.value().status, 200);
  EXPECT_EQ(service.requestsTo("/api/v1/scans").size(), 1u);
  EXPECT_EQ(service.lastRequest().body.size(), 50000u);
  EXPECT_EQ(service.lastRequest().header("Content-Length"), "50000");
}

}  // namespace
}  // namespace vrn
