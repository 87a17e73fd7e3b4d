// Outside addresses judged with what their names resolve to, and raw HTTP answers.
#include "agent/remote_endpoint.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "system/unique_fd.h"

namespace bm::agent {
namespace {

// The parse result is dereferenced unchecked, so pass nothing but text that is a valid address.
IpAddress ip(const char* text) { return *ip_from_text(text); }

// A resolution of the test's own: names to fixed addresses, the port noted.
struct FixedNames {
  std::map<std::string, std::vector<IpAddress>> names;
  std::vector<std::pair<std::string, std::uint16_t>> asked;
  // The returned function holds a pointer to this object, which must outlive the checks made with
  // it. A name missing from the map gives an empty list, which stands for a failed lookup. Lookups
  // of successive checks pile up in `asked`, so the test can compare its size or look at its last
  // entry.
  NameResolution resolution() {
    return [this](const std::string& host, std::uint16_t port) {
      asked.emplace_back(host, port);
      auto it = names.find(host);
      return it == names.end() ? std::vector<IpAddress>{} : it->second;
    };
  }
};

TEST(RemoteEndpoint, EveryAddressANameResolvesToIsJudged) {
  FixedNames dns;
  dns.names["mcp.example.com"] = {ip("93.184.216.34"), ip("2606:2800:220:1::1")};
  // The public address comes first, so a check that stopped at the first address would accept this
  // name.
  dns.names["mixed.example.com"] = {ip("93.184.216.34"), ip("10.0.0.5")};
  dns.names["inside.example.com"] = {ip("fd00::7")};
  // IPv4 loopback wrapped in an IPv6 address: the judgement looks through the wrapping, while the
  // refusal quotes the wrapped form.
  dns.names["mapped.example.com"] = {ip("::ffff:127.0.0.1")};
  struct Case {
    const char* url;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {"  https://mcp.example.com/mcp ", ""},
      {"http://mcp.example.com/mcp", "remote server must use https://"},
      {"http://user@mcp.example.com/", "URL must not contain credentials"},
      {"https://u:p@mcp.example.com/", "URL must not contain credentials"},
      {"mcp.example.com", "is not a valid URL"},
      {"https://localhost./x", "host 'localhost.' is local"},
      {"https://box.local/x", "host 'box.local' is local"},
      {"https://[::1]/x", "IP ::1 is private, loopback or link-local"},
      {"https://10.9.8.7/x", "IP 10.9.8.7 is private, loopback or link-local"},
      {"https://017700000001/x", "IP 127.0.0.1 is private, loopback or link-local"},
      {"https://mixed.example.com/", "host 'mixed.example.com' resolves to blocked IP 10.0.0.5"},
      {"https://inside.example.com/", "host 'inside.example.com' resolves to blocked IP fd00::7"},
      {"https://mapped.example.com/", "host 'mapped.example.com' resolves to blocked IP ::ffff:127.0.0.1"},
      {"https://nowhere.example.com/", "host 'nowhere.example.com' could not be resolved"},
  };
  for (const auto& c : cases) {
    auto checked = check_remote_endpoint(c.url, dns.resolution());
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked) << c.url << ": " << (checked ? "" : checked.error());
    } else {
      // Must stop the test here, because an accepted result has no error to read on the next line.
      ASSERT_FALSE(checked) << c.url;
      EXPECT_EQ(checked.error(), c.refusal) << c.url;
    }
  }
  // Acceptance hands back the judged addresses in the order the resolution gave them, so a caller
  // can connect to those without a second lookup.
  auto accepted = check_remote_endpoint(" https://mcp.example.com/mcp ", dns.resolution());
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->addresses, (std::vector<IpAddress>{ip("93.184.216.34"), ip("2606:2800:220:1::1")}));
  // The URL names no port, so the default for https applies.
  EXPECT_EQ(accepted->port, 443);
  EXPECT_EQ(accepted->url.href(), "https://mcp.example.com/mcp");
  auto ported = check_remote_endpoint("https://mcp.example.com:8443/", dns.resolution());
  ASSERT_TRUE(ported);
  EXPECT_EQ(ported->port, 8443);
  // The port written in the URL also reaches the resolution.
  EXPECT_EQ(dns.asked.back(), (std::pair<std::string, std::uint16_t>{"mcp.example.com", 8443}));
  // An address given directly is never looked up.
  std::size_t lookups = dns.asked.size();
  auto direct = check_remote_endpoint("https://8.8.4.4/", dns.resolution());
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->addresses, std::vector<IpAddress>{ip("8.8.4.4")});
  EXPECT_EQ(dns.asked.size(), lookups);
  // The system's resolution, on a name that needs no network.
  EXPECT_EQ(resolve_socket_addresses("127.0.0.1", 443), std::vector<IpAddress>{ip("127.0.0.1")});
}

TEST(HttpAnswer, HeadAndBodyAreReadAsTheyCame) {
  auto only_status = parse_http_response("HTTP/1.1 204 No Content\r\n\r\n");
  ASSERT_TRUE(only_status);
  EXPECT_EQ(only_status->status, 204);
  EXPECT_TRUE(only_status->headers.empty());
  EXPECT_EQ(only_status->body, "");

  // Reading is lenient: a plus sign before the status is accepted, blanks around header names and
  // values go, and the line without a colon is skipped. The body has 7 bytes although the length
  // header says 2.
  auto full = parse_http_response(
      "HTTP/1.1 +200 OK\r\nContent-Type : application/json \r\nno colon here\r\nSet-Cookie: a=1\r\n"
      "Set-Cookie: b=2\r\nContent-Length: 2\r\n\r\n{\"x\":1}");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->status, 200);
  // Headers are a list of pairs, so their order and the repeated Set-Cookie survive.
  EXPECT_EQ(full->headers, (std::vector<std::pair<std::string, std::string>>{
                               {"Content-Type", "application/json"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"},
                               {"Content-Length", "2"}}));
  EXPECT_EQ(full->body, "{\"x\":1}") << "the length header is not consulted";

  // Header name and coding match in either case, and `Chunked` is found behind another coding. The
  // extension after the semicolon is ignored and the size ` +5 ` is read as 5, so 4 + 5 bytes make
  // up the nine letters.
  auto chunked = parse_http_response(
      "HTTP/1.1 200 OK\r\ntransfer-encoding: gzip, Chunked\r\n\r\n4;ext=1\r\nWiki\r\n +5 \r\npedia\r\n0\r\n\r\n");
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->body, "Wikipedia");
  // Without the chunked coding the framing is plain content and stays in the body.
  auto identity = parse_http_response("HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\n\r\n4\r\nWiki\r\n0\r\n\r\n");
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->body, "4\r\nWiki\r\n0\r\n\r\n");

  // These have a complete head, so the fault lies in the status line, which the error quotes up to
  // its first CRLF. For the first input that line is empty and the message ends after the colon.
  for (const char* bad : {"\r\n\r\n", "HTTP/1.1 70000 Big\r\n\r\n", "HTTP/1.1\r\n\r\n", "HTTP/1.1 2x0 OK\r\n\r\n", "HTTP/1.1 -1 No\r\n\r\n"}) {
    auto answer = parse_http_response(bad);
    ASSERT_FALSE(answer) << bad;
    std::string line(bad);
    EXPECT_EQ(answer.error(), "invalid HTTP status: " + line.substr(0, line.find("\r\n")));
  }
  // None of these holds CRLF CRLF, so no head is found and the status is never looked at. The
  // second has the right kinds of bytes in a shifted order.
  for (const char* bad : {"HTTP/1.1 200 OK\r\n", "\n\r\n\r", "abc"}) {
    auto answer = parse_http_response(bad);
    ASSERT_FALSE(answer) << bad;
    EXPECT_EQ(answer.error(), "invalid HTTP response");
  }
}

// The decoder returns a plain string and reports no error: a fault ends the decoding and what came
// before it is the result.
TEST(HttpAnswer, ChunkedDecodingKeepsWhatDecodedBeforeAFault) {
  EXPECT_EQ(decode_chunked_body("3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"), "abcde");
  EXPECT_EQ(decode_chunked_body("3\r\nabc2\r\nde\r\n"), "abcde") << "a missing CRLF after a chunk is skipped";
  EXPECT_EQ(decode_chunked_body("3\r\nabc\r\nzz\r\nde\r\n"), "abc");
  // Nine bytes are announced but five are left, so the unfinished chunk is dropped whole instead
  // of being kept in part.
  EXPECT_EQ(decode_chunked_body("3\r\nabc\r\n9\r\nshort"), "abc");
  // Sizes are hexadecimal: A announces ten bytes.
  EXPECT_EQ(decode_chunked_body("A\r\n0123456789\r\n"), "0123456789");
  EXPECT_EQ(decode_chunked_body(""), "");
}

// A one-shot HTTP server on 127.0.0.1 that sends its answer in pieces and closes.
class OneAnswerServer {
 public:
  // Binding and listening happen before the thread starts, so a client can connect as soon as the
  // constructor returns.
  explicit OneAnswerServer(std::vector<std::string> pieces) {
    m_listen.reset(::socket(AF_INET, SOCK_STREAM, 0));
    // Zeroing leaves the port at 0, which lets the kernel pick a free one; getsockname reads it
    // back below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listen.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(m_listen.get(), 1);
    socklen_t length = sizeof address;
    ::getsockname(m_listen.get(), reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // The thread uses this object's members through `this`, so the destructor joins it before they
    // go. The pieces are moved into the closure, since the parameter ends with the constructor.
    m_thread = std::thread([this, pieces = std::move(pieces)] {
      system::UniqueFd conn(::accept(m_listen.get(), nullptr, nullptr));
      if (!conn) return;
      char buffer[4096];
      // A request may arrive in several reads, so they are gathered until the blank line that ends
      // its head; a body is not waited for.
      while (m_request.find("\r\n\r\n") == std::string::npos) {
        ssize_t got = ::recv(conn.get(), buffer, sizeof buffer, 0);
        // Zero is a closed connection and a negative value an error; leaving in both cases lets
        // the join finish.
        if (got <= 0) return;
        m_request.append(buffer, static_cast<std::size_t>(got));
      }
      for (const auto& piece : pieces) {
        (void)::send(conn.get(), piece.data(), piece.size(), MSG_NOSIGNAL);
        // The pause makes it likely that the client gets the pieces in separate reads. When the
        // function returns, `conn` closes and the client sees the end of the answer.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  // Waits for the exchange to end, so a test that makes a server must also connect to it.
  ~OneAnswerServer() { m_thread.join(); }
  std::uint16_t port() const { return m_port; }
  // Read this after an answer has arrived: the head is complete before the first piece is sent.
  const std::string& request() const { return m_request; }

 private:
  system::UniqueFd m_listen;
  std::uint16_t m_port = 0;
  std::string m_request;
  std::thread m_thread;
};

TEST(HttpExchange, AChunkedAnswerFromARealSocketIsDecoded) {
  // The first chunk is cut between `hel` and `lo`, so decoding has to work across reads: 5 + 6
  // bytes give `hello world`.
  OneAnswerServer server({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-Id: 7\r\n\r\n", "5\r\nhel", "lo\r\n",
                          "6\r\n world\r\n", "0\r\n\r\n"});
  // The checked endpoint is made by hand: the check itself never lets loopback through.
  CheckedEndpoint endpoint{*system::parse_url("http://mcp.test:" + std::to_string(server.port()) + "/mcp?x=1"),
                           {ip("127.0.0.1")},
                           server.port()};
  // The server's five pauses add up to about 100 ms, well inside the five seconds allowed.
  auto answer = http_exchange(endpoint, "GET", {{"Accept", "application/json"}}, "", std::chrono::seconds(5));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "hello world");
  EXPECT_EQ(answer->headers.back(), (std::pair<std::string, std::string>{"X-Id", "7"}));
  // The request went to the checked address under the URL's own name.
  EXPECT_TRUE(server.request().starts_with("GET /mcp?x=1 HTTP/1.1\r\n")) << server.request();
  EXPECT_NE(server.request().find("Host: mcp.test:" + std::to_string(server.port()) + "\r\n"), std::string::npos);
  EXPECT_NE(server.request().find("Connection: close\r\n"), std::string::npos);
  EXPECT_NE(server.request().find("Accept: application/json\r\n"), std::string::npos);
}

}  // namespace
}  // namespace bm::agent
