// Remote MCP server addresses: what may be shared with agents, and the probe's answer.
#include "agent/address_check.h"

#include <gtest/gtest.h>

namespace bm::agent {
namespace {

// "" acceptable, "invalid", else the refusal's sentence.
std::string verdict(std::string_view url) {
  // Both alternatives without a sentence are mapped to fixed strings first, so a single string
  // comparison in the table covers the kind of verdict and its wording.
  auto v = check_shared_url(url);
  if (std::holds_alternative<UrlAcceptable>(v)) return "";
  if (std::holds_alternative<UrlInvalid>(v)) return "invalid";
  // std::get throws if the variant holds something other than UrlRefused, so a further alternative
  // would fail the test instead of passing as acceptable.
  return std::get<UrlRefused>(v).reason;
}

TEST(SharedUrl, RefusesCredentialsPlainHttpAndLocalOrPrivateHosts) {
  const std::string ip_message = " is private, loopback or link-local";
  struct Case {
    const char* url;
    std::string expected;
  } cases[] = {
      {"  https://mcp.example.com/mcp  ", ""},
      {"https://user@mcp.example.com", "credentials in URL are not allowed"},
      {"http://user:pw@mcp.example.com", "credentials in URL are not allowed"},
      {"https://:pw@mcp.example.com", "credentials in URL are not allowed"},
      {"http://mcp.example.com", "remote server must use https://"},
      {"ftp://mcp.example.com", "remote server must use https://"},
      {"not a url", "invalid"},
      {"https://", "invalid"},
      {"https://LOCALHOST/mcp", "host 'localhost' is local"},
      {"https://localhost./mcp", "host 'localhost.' is local"},
      {"https://api.localhost", "host 'api.localhost' is local"},
      {"https://Printer.LOCAL:8443", "host 'printer.local' is local"},
      {"https://[::1]/", "IP ::1" + ip_message},
      {"https://[::]/", "IP ::" + ip_message},
      {"https://127.0.0.1/", "IP 127.0.0.1" + ip_message},
      {"https://2130706433/", "IP 127.0.0.1" + ip_message},     // decimal form
      {"https://0177.0.0.1/", "IP 127.0.0.1" + ip_message},     // octal form
      {"https://0x7f.1/", "IP 127.0.0.1" + ip_message},         // hexadecimal, short form
      {"https://10.1.2.3/", "IP 10.1.2.3" + ip_message},
      {"https://100.64.0.1/", "IP 100.64.0.1" + ip_message},
      {"https://100.63.255.255/", ""},
      {"https://172.31.255.255/", "IP 172.31.255.255" + ip_message},
      {"https://172.32.0.1/", ""},
      {"https://192.0.0.8/", "IP 192.0.0.8" + ip_message},
      {"https://192.0.2.1/", ""},
      {"https://192.168.1.1/", "IP 192.168.1.1" + ip_message},
      {"https://169.254.169.254/latest", "IP 169.254.169.254" + ip_message},
      {"https://0.0.0.0/", "IP 0.0.0.0" + ip_message},
      {"https://224.0.0.1/", "IP 224.0.0.1" + ip_message},
      {"https://255.255.255.255/", "IP 255.255.255.255" + ip_message},
      {"https://8.8.8.8/", ""},
      {"https://[::ffff:8.8.8.8]/", ""},
      {"https://[::ffff:10.1.2.3]/", "IP ::ffff:10.1.2.3" + ip_message},
      {"https://[64:ff9b::a00:1]/", "IP 64:ff9b::a00:1" + ip_message},
      {"https://[64:ff9b::808:808]/", ""},
      {"https://[2002:0a00:0001::]/", "IP 2002:a00:1::" + ip_message},
      {"https://[2002:0808:0808::]/", ""},
      {"https://[2001:db8::1]/", ""},
      {"https://[2001::1]/", "IP 2001::1" + ip_message},  // Teredo, 2001:0::/32
      {"https://[2606:4700::1111]/", ""},
      {"https://[fd12:3456::1]/", "IP fd12:3456::1" + ip_message},  // unique local
      {"https://[fe80::1]/", "IP fe80::1" + ip_message},
      {"https://[ff02::1]/", "IP ff02::1" + ip_message},
      {"https://[100::1]/", "IP 100::1" + ip_message},
  };
  // The URL is streamed into the failure text because several rows share one expected sentence.
  for (const auto& c : cases) EXPECT_EQ(verdict(c.url), c.expected) << c.url;
}

TEST(SharedUrl, Ipv6RangesFollowTheirPrefixLengths) {
  struct Case {
    const char* ip;
    bool blocked;
  } cases[] = {
      {"::ffff:0:0:1", true},   {"64:ff9b:1::1", true}, {"64:ff9b:2::1", false}, {"100::ffff:1", true},
      {"100:0:0:1::1", false},  {"2001:0:1::", true},   {"2001:1::1", false},    {"fbff::1", false},
      {"fe80::1", true},        {"fe7f::1", false}, {"febf::1", true},     {"::8.8.8.8", true},     {"2002:c0a8:101::", true},
  };
  for (const auto& c : cases) {
    auto ip = ip_from_text(c.ip);
    // An ASSERT, since the next line dereferences ip; the v6 flag is checked too because the
    // function under test expects IPv6 bytes.
    ASSERT_TRUE(ip && ip->v6) << c.ip;
    EXPECT_EQ(ipv6_is_not_public(ip->bytes), c.blocked) << c.ip;
  }
}

TEST(ProbeAnswer, TheInitializeAnswerBecomesOneLine) {
  auto label = [](const char* json) -> std::string {
    // The parse result is dereferenced unchecked, so each row has to be valid JSON; malformed text
    // is not what this test covers.
    auto answer = read_probe_answer(*parse_json(json));
    if (auto* ok = std::get_if<ProbeAnswered>(&answer)) return "ok:" + ok->label;
    if (auto* error = std::get_if<ProbeAnsweredError>(&answer)) return "error:" + error->text;
    return "none";
  };
  EXPECT_EQ(label(R"({"id":1,"result":{"serverInfo":{"name":"docs","version":"1.2.0"}}})"), "ok:docs 1.2.0");
  EXPECT_EQ(label(R"({"id":1,"result":{"serverInfo":{"name":"docs","version":""}}})"), "ok:docs");
  EXPECT_EQ(label(R"({"id":1,"result":{"serverInfo":{"name":"","version":"2"}}})"), "ok: 2");
  // A missing name falls back to "server", whereas the empty name in the row above is kept and
  // leaves "ok: 2" with its joining space.
  EXPECT_EQ(label(R"({"id":1,"result":{"serverInfo":{"version":3}}})"), "ok:server");
  EXPECT_EQ(label(R"({"id":1,"result":{}})"), "ok:server");
  EXPECT_EQ(label(R"({"id":1,"result":{"serverInfo":"docs"}})"), "ok:server");
  // A null result does not count as an answer, so the error beside it is used. An error without a
  // message gets the general sentence, but an empty message is passed on as it is.
  EXPECT_EQ(label(R"({"id":1,"result":null,"error":{"code":-1}})"), "error:it answered with an error");
  EXPECT_EQ(label(R"({"id":1,"error":{"message":""}})"), "error:");
  EXPECT_EQ(label(R"({"id":1,"error":{"message":"bad protocol"}})"), "error:bad protocol");
  // An error or a result that is not an object, or a top-level array, is neither an answer nor an
  // error, so the probe has nothing to report.
  EXPECT_EQ(label(R"({"id":1,"error":"text"})"), "none");
  EXPECT_EQ(label(R"({"id":1,"result":[]})"), "none");
  EXPECT_EQ(label(R"([1])"), "none");
}

}  // namespace
}  // namespace bm::agent
