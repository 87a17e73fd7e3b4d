/*
 * Drives the HTTP client against a small server on the loopback interface and checks both the
 * bytes sent and the result handed back. The server's handler supplies the raw answer and the
 * server records each request it sees, so a test can also prove that nothing arrived. The cases go
 * from requests refused up front, through the exact request head and tolerant reading of answers,
 * to certificate checks, refused connections and time limits. The TLS cases choose the trusted
 * certificates through SSL_CERT_FILE.
 */
#include "system/http_request.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "support/env.h"
#include "support/files.h"
#include "support/local_http_server.h"

namespace bm::system {
namespace {

using testing::HttpSeen;
using testing::LocalHttpServer;
// Far longer than a loopback exchange needs; the test about slow answers passes its own 300 ms.
constexpr std::chrono::milliseconds kLimit{5000};

// Gives a handler lambda the return type std::string, where a bare literal would make it const
// char*.
std::string reply(std::string bytes) { return bytes; }

TEST(HttpRequest, RefusesSmugglingAndBadAddressesBeforeConnecting) {
  // The server would answer 200 to anything, so a bad request that got through would show up both
  // as a success and in the recorded requests.
  LocalHttpServer server([](const HttpSeen&) { return reply("HTTP/1.1 200 OK\r\n\r\nok"); });
  const std::string url = server.base_url() + "/x";
  struct {
    std::string method, url;
    HttpHeaders headers;
    // The text is compared whole, so it also shows which check speaks first. The ftp address gets
    // as far as the scheme check, while gopher, also without a port in its address, stops at the
    // missing port.
    std::string error;
  } cases[] = {
      {"GET", url, {{"X-A", "v\r\n"}}, "Refusing HTTP request with unsafe header characters."},
      {"GET", url, {{"X:Y", "v"}}, "Refusing HTTP request with unsafe header characters."},
      {"GET", url, {{"", "v"}}, "Refusing HTTP request with unsafe header characters."},
      {"GET", url, {{"X-B", std::string("a\0b", 3)}}, "Refusing HTTP request with unsafe header characters."},
      {"GET\r\nX", url, {}, "Refusing HTTP request with control characters in method or URL."},
      {"GET", url + "\nHost: evil", {}, "Refusing HTTP request with control characters in method or URL."},
      {"GET", "http://example.com/x", {}, "Refusing insecure HTTP request to non-loopback host."},
      {"GET", "http://10.0.0.1/x", {}, "Refusing insecure HTTP request to non-loopback host."},
      {"GET", "ftp://127.0.0.1/x", {}, "Unsupported URL scheme: ftp"},
      {"GET", "gopher://127.0.0.1/x", {}, "URL missing port."},
      {"GET", "mailto:me@example.com", {}, "URL missing host."},
  };
  for (const auto& c : cases) {
    auto result = http_request(c.method, c.url, c.headers, std::nullopt, kLimit);
    ASSERT_FALSE(result) << c.url;
    EXPECT_EQ(result.error(), c.error) << c.method << " " << c.url;
  }
  // Only the prefix is fixed here; what follows it is left open.
  auto invalid = http_request("GET", "not a url", {}, std::nullopt, kLimit);
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().starts_with("Invalid URL: ")) << invalid.error();
  // This has to come before the request with the empty header value, which does reach the server.
  EXPECT_TRUE(server.requests().empty());
  // An empty value is a value like any other.
  EXPECT_TRUE(http_request("GET", url, {{"X-Empty", ""}}, std::nullopt, kLimit));
}

TEST(HttpRequest, SendsOneCloseDelimitedRequestOverPlainLoopback) {
  // Echoing the body with status 201 shows in one answer that the body arrived and that the status
  // is passed on rather than assumed to be 200.
  LocalHttpServer server([](const HttpSeen& seen) { return testing::http_answer(201, "got " + seen.body); });
  // The query must arrive as written, with %20 still encoded, and the fragment must not be sent at
  // all.
  auto posted = http_request("POST", server.base_url() + "/a/b?c=1&d=%20#frag",
                             {{"Content-Type", "text/plain"}, {"X-Two", "2"}}, std::string("hello"), kLimit);
  ASSERT_TRUE(posted) << posted.error();
  EXPECT_EQ(posted->status, 201);
  EXPECT_EQ(posted->body, "got hello");
  auto got = http_request("GET", server.base_url(), {}, std::nullopt, kLimit);
  ASSERT_TRUE(got) << got.error();

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  // The whole head is compared, so the order counts: the client's own headers come first, then the
  // caller's in the order given.
  EXPECT_EQ(seen[0].head, fmt::format("POST /a/b?c=1&d=%20 HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nUser-Agent: Brindlemor\r\n"
                                      "Connection: close\r\nContent-Length: 5\r\nContent-Type: text/plain\r\nX-Two: 2",
                                      server.port()));
  EXPECT_EQ(seen[0].body, "hello");
  EXPECT_EQ(seen[1].target, "/");
  // A request without a body still states a length of 0.
  EXPECT_EQ(seen[1].header("Content-Length"), "0");

  // The name localhost is accepted as loopback without TLS, and the Host header keeps the name
  // from the URL rather than the address it resolves to.
  auto by_name = http_request("GET", fmt::format("http://localhost:{}/n", server.port()), {}, std::nullopt, kLimit);
  ASSERT_TRUE(by_name) << by_name.error();
  EXPECT_EQ(server.requests().back().header("Host"), fmt::format("localhost:{}", server.port()));
}

TEST(HttpRequest, ReadsAnswersAsTheyCome) {
  std::string five_mib = "HTTP/1.1 200 OK\r\n\r\n" + std::string(5 * 1024 * 1024, 'x');
  // The end of the connection ends the body, so a Content-Length of 2 does not cut a longer one.
  // Chunked coding is recognised in mixed case, after gzip and with a space before the colon. In
  // the cut-off case the size A promises 10 bytes but 4 follow, so that chunk is dropped and "abc"
  // remains. A head without its blank line is an error.
  struct {
    std::string answer;
    int status;  // -1: the error below
    std::string body_or_error;
  } cases[] = {
      {"HTTP/1.1 404 Not Found\r\n\r\n", 404, ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n4\r\nWiki\r\n5;x=1\r\npedia\r\n0\r\n\r\n", 200, "Wikipedia"},
      {"HTTP/1.1 200 OK\r\ntransfer-encoding : gzip, chunked\r\n\r\n3\r\nabc\r\nA\r\n0123", 200, "abc"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nlonger than said", 200, "longer than said"},
      {"HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\n\r\n", 302, ""},
      {"HTTP/1.1 +204 No Content\r\n\r\n", 204, ""},
      {"HTTP/1.1 200 OK\r\nX: 1\r\n", -1, "Malformed HTTP response."},
      {"HTTP/1.1 abc\r\n\r\n", -1, "Malformed HTTP status line."},
      {"HTTP/1.1 70000 Big\r\n\r\n", -1, "Malformed HTTP status line."},
      {"", -1, "Malformed HTTP response."},
  };
  for (const auto& c : cases) {
    // Each case gets its own server, which is gone before the next case starts; that is why the
    // handler may hold a reference to the loop variable.
    LocalHttpServer server([&](const HttpSeen&) { return c.answer; });
    auto result = http_request("GET", server.base_url() + "/", {}, std::nullopt, kLimit);
    if (c.status < 0) {
      ASSERT_FALSE(result) << c.answer;
      EXPECT_EQ(result.error(), c.body_or_error);
      continue;
    }
    ASSERT_TRUE(result) << c.answer << ": " << result.error();
    EXPECT_EQ(result->status, c.status) << c.answer;
    EXPECT_EQ(result->body, c.body_or_error) << c.answer;
  }
  LocalHttpServer big([&](const HttpSeen&) { return five_mib; });
  auto cut = http_request("GET", big.base_url() + "/", {}, std::nullopt, kLimit);
  ASSERT_TRUE(cut) << cut.error();
  // The limit counts the head as well as the body, so the 19 bytes of the head are taken off. An
  // answer that is too long is cut and still counts as a success.
  EXPECT_EQ(cut->body.size(), kHttpAnswerLimit - std::string_view("HTTP/1.1 200 OK\r\n\r\n").size());
}

// Decoding keeps the complete chunks and stops at the first size it cannot use: not hexadecimal,
// empty or too large. The line break after a chunk's data may be absent: after the 4 bytes of
// "Wiki" the size line "A" is read at once and takes the next 10 bytes.
TEST(HttpRequest, DecodesWhatItCanOfAChunkedBody) {
  struct {
    std::string raw, decoded;
  } cases[] = {
      {"4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n", "Wikipedia"},
      {"4\r\nWiki\r\n9\r\nped", "Wiki"},
      {"4\r\nWiki\r\nzz\r\nmore", "Wiki"},
      {"+2 ; ext\r\nab\r\n0\r\nTrailer: x\r\n\r\n", "ab"},
      {"4\r\nWikiA\r\n0123456789\r\n", "Wiki0123456789"},
      {"11111111111111111\r\nx", ""},
      {"\r\nab", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_chunked_body(c.raw), c.decoded) << c.raw;
}

TEST(HttpRequest, HttpsChecksTheCertificateAndTheHostName) {
  LocalHttpServer server([](const HttpSeen&) { return testing::http_answer(200, "secret"); }, LocalHttpServer::Tls{});
  {
    // Trust lasts for this block only, so the requests after it start without the server's
    // authority.
    testing::ScopedEnv trust("SSL_CERT_FILE", server.ca_file().c_str());
    auto result = http_request("GET", server.base_url() + "/a?b=1#no", {}, std::nullopt, kLimit);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->body, "secret");
    EXPECT_EQ(server.requests().back().target, "/a?b=1");
    EXPECT_EQ(server.requests().back().header("Host"), fmt::format("localhost:{}", server.port()));
    auto bare = http_request("DELETE", server.base_url(), {}, std::nullopt, kLimit);
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(server.requests().back().target, "/");
    EXPECT_EQ(server.requests().back().method, "DELETE");
    auto by_address = http_request("GET", fmt::format("https://127.0.0.1:{}/", server.port()), {}, std::nullopt, kLimit);
    EXPECT_TRUE(by_address) << by_address.error();
  }
  std::size_t served = server.requests().size();
  testing::TempDir empty;
  // An empty certificate file leaves no authority to trust, so the handshake must fail.
  testing::write_file(empty / "none.pem", "");
  testing::ScopedEnv distrust("SSL_CERT_FILE", (empty / "none.pem").c_str());
  auto untrusted = http_request("GET", server.base_url() + "/", {}, std::nullopt, kLimit);
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().starts_with("TLS handshake failed: ")) << untrusted.error();
  // The failed handshake must come before the request is sent, so the count taken earlier may not
  // have grown.
  EXPECT_EQ(server.requests().size(), served);

  LocalHttpServer elsewhere([](const HttpSeen&) { return testing::http_answer(200, "x"); },
                            LocalHttpServer::Tls{{"DNS:elsewhere.test"}});
  // The authority is trusted this time, so the only thing left to refuse is the name: the
  // certificate is for elsewhere.test, but the request goes to another host.
  testing::ScopedEnv trust_other("SSL_CERT_FILE", elsewhere.ca_file().c_str());
  auto wrong_host = http_request("GET", elsewhere.base_url() + "/", {}, std::nullopt, kLimit);
  ASSERT_FALSE(wrong_host);
  EXPECT_TRUE(wrong_host.error().starts_with("TLS handshake failed: ")) << wrong_host.error();
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(HttpRequest, ReportsConnectAndReadFailures) {
  // A port nobody listens on: bind one and close it again.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port was left at 0, so the system picks a free one, and getsockname reads back which.
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size), 0);
  ::close(probe);
  int port = ntohs(address.sin_port);
  auto refused = http_request("GET", fmt::format("http://127.0.0.1:{}/", port), {}, std::nullopt, kLimit);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "HTTP connect failed: Connection refused");
  auto refused_tls = http_request("GET", fmt::format("https://127.0.0.1:{}/", port), {}, std::nullopt, kLimit);
  ASSERT_FALSE(refused_tls);
  // The TCP connection fails before any TLS starts, so this is a connect error and not a handshake
  // error.
  EXPECT_EQ(refused_tls.error(), "HTTPS connect failed: Connection refused");

  LocalHttpServer slow([](const HttpSeen&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return reply("HTTP/1.1 200 OK\r\n\r\nlate");
  });
  auto started = std::chrono::steady_clock::now();
  auto late = http_request("GET", slow.base_url() + "/", {}, std::nullopt, std::chrono::milliseconds(300));
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().starts_with("HTTP read failed: ")) << late.error();
  // The server sleeps for 1500 ms, so returning within 1400 ms proves that the 300 ms limit ended
  // the call and not the late answer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1400));
}

}  // namespace
}  // namespace bm::system
