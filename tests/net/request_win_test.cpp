// The WinHTTP client's framing of request bodies and its words for a failed
// secure connection (run under Wine here).

#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <cstring>

#include "net/http_client_winhttp.h"
#include "net/request.h"
#include "tests/support/base/sandbox.h"
#include "tests/support/net/fake_service.h"
#include "tests/support/net/raw_http.h"

namespace vrn {
namespace {

// Sends request bodies through the WinHTTP client to servers inside the test and checks how each
// body is framed and whether its bytes arrive whole. Under Wine a body goes out with a
// Content-Length, so what the source delivers must match what it announced; elsewhere it goes out
// chunked. The Wine check therefore decides which headers are expected and whether the length test
// runs. Two tests go through request(), which leaves the framing to the program, while the last
// builds its own client to force chunks.
bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// A body that announces one length and delivers another, as a scan file does
// when the game rewrites it while it is sent.
class ChangingBody final : public BodySource {
 public:
  ChangingBody(std::uint64_t announced, std::size_t delivered) : announced_(announced), left_(delivered) {}
  // Hands out at most what is left, then returns 0 as the end of the body, so one object serves a
  // single request.
  Result<std::size_t> read(char* buffer, std::size_t size) override {
    const std::size_t n = std::min(size, left_);
    std::memset(buffer, 'x', n);
    left_ -= n;
    return n;
  }
  // Stays the same however much was read, so it can disagree with what read() delivers.
  std::optional<std::uint64_t> length() const override { return announced_; }

 private:
  std::uint64_t announced_;
  std::size_t left_;
};

TEST(WinHttpUnderWine, ABodyThatIsNotItsAnnouncedLengthFailsTheRequest) {
  if (!underWine()) GTEST_SKIP() << "Windows itself sends bodies chunked";
  test::FakeService service;
  service.replyJson("POST", "/api/v1/scans", R"({"status":"ok"})");
  // Against 50000 announced, 10 and 7000 end early and 100000 has 50000 too many.
  for (const std::size_t delivered : {std::size_t{10}, std::size_t{100000}, std::size_t{7000}}) {
    ChangingBody body(50000, delivered);
    const auto reply = request(
        service.connection(),
        {.method = "POST", .path = "/api/v1/scans", .body = &body, .key = "k", .limit = [](int) { return 1000; }});
    ASSERT_FALSE(reply.ok()) << delivered;
    EXPECT_EQ(reply.error().message(), "the file changed while it was sent");
  }
  ChangingBody exact(50000, 50000);
  const auto reply = request(
      service.connection(),
      {.method = "POST", .path = "/api/v1/scans", .body = &exact, .key = "k", .limit = [](int) { return 1000; }});
  ASSERT_TRUE(reply.ok()) << reply.error().message();
  EXPECT_EQ(reply.value().status, 200);
  // The count is 1 because the three failed requests must not be recorded, so lastRequest() below
  // is the exact body.
  EXPECT_EQ(service.requestsTo("/api/v1/scans").size(), 1u);
  EXPECT_EQ(service.lastRequest().body.size(), 50000u);
  EXPECT_EQ(service.lastRequest().header("Content-Length"), "50000");
}

// A file of a few 64 KiB pieces and an odd tail, no two neighbours alike.
std::string uploadBytes() {
  std::string bytes;
  // Makes 197842 bytes. The i / 251 term sets the pieces apart: 65536 is a multiple of 256, so i *
  // 7 alone would repeat in each piece and a swapped one would go unnoticed. With it, the first
  // piece starts with 0 and the second with 261 & 0xff = 5.
  for (std::size_t i = 0; i < 3 * 65536 + 1234; ++i) bytes.push_back(static_cast<char>((i * 7 + i / 251) & 0xff));
  return bytes;
}

TEST(WinHttpFraming, EachPlatformSendsABodyInItsOwnFraming) {
  EXPECT_EQ(bodyFraming(false), BodyFraming::chunked);
  EXPECT_EQ(bodyFraming(true), BodyFraming::knownLength);

  // The program's own client, on the wire.
  test::Sandbox dir;
  const std::string bytes = uploadBytes();
  // The result owns the source and the request only borrows its pointer, so it must outlive the
  // call.
  auto body = bodyFromFile(dir.write("Varnhold.lua", bytes));
  ASSERT_TRUE(body.ok());
  test::FakeService service;
  service.replyJson("POST", "/api/v1/scans", "{}");
  const auto reply =
      request(service.connection(),
              {.method = "POST", .path = "/api/v1/scans", .body = body.value().get(), .key = "k", .limit = [](int) {
                 return 1000;
               }});
  ASSERT_TRUE(reply.ok()) << reply.error().message();
  const test::ReceivedRequest got = service.lastRequest();
  EXPECT_TRUE(got.body == bytes);
  if (underWine()) {
    EXPECT_EQ(got.header("Content-Length"), std::to_string(bytes.size()));
    EXPECT_FALSE(got.header("Transfer-Encoding"));
  } else {
    EXPECT_EQ(got.header("Transfer-Encoding"), "chunked");
    EXPECT_FALSE(got.header("Content-Length"));
  }
}

// The framing real Windows uses, run here too: the bytes after the head,
// read as chunks, are the file's.
TEST(WinHttpFraming, AChunkedBodyDecodesToTheFilesBytes) {
  test::Sandbox dir;
  const std::string bytes = uploadBytes();
  auto body = bodyFromFile(dir.write("Varnhold.lua", bytes));
  ASSERT_TRUE(body.ok());
  test::ChunkedBodyListener listener;
  // The framing is given outright, so chunks are sent under Wine too.
  const auto client = makeWinHttpClient(BodyFraming::chunked, underWine());
  const HttpExchange exchange{.method = "POST",
                              .url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/api/v1/scans",
                              .headers = {},
                              .body = body.value().get()};
  const auto reply =
      client->send(exchange, std::chrono::steady_clock::now() + std::chrono::seconds(60), [](int) { return 1000; });
  const test::ChunkedBodyListener::Upload upload = listener.upload(std::chrono::seconds(60));
  // Checked before the reply, so a body that does not decode is reported with its request head.
  ASSERT_EQ(upload.error, "") << upload.head;
  EXPECT_EQ(upload.body.size(), bytes.size());
  EXPECT_TRUE(upload.body == bytes);
  ASSERT_TRUE(reply.ok()) << reply.error().message();
  EXPECT_EQ(reply.value().status, 200);
}

// WinHTTP tells why a secure connection failed only by flags, several at
// once for a self-made certificate; the player reads the most telling one.
TEST(WinHttpSecureFailure, TheFlagsNameTheCauseAPlayerCanMend) {
  const struct {
    unsigned long flags;
    const char* said;
  } cases[] = {
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "the server's certificate has expired or is not yet valid"},
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "the server's certificate is not signed by a trusted authority"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "the server's certificate is made out to another name"},
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA | WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID,
       "the server's certificate is not signed by a trusted authority"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID | WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA,
       "the server's certificate has expired or is not yet valid"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "the secure connection failed"},
      {WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "the secure connection failed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(secureFailureError(secureFailureOf(c.flags)).message(), c.said) << c.flags;
  }
}

}  // namespace
}  // namespace vrn
