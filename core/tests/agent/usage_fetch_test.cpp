#include "agent/usage_fetch.h"

#include <gtest/gtest.h>

#include "agent_test_support.h"
#include "support/env.h"
#include "support/model_stand_in.h"

namespace bm::agent {
namespace {

using namespace std::chrono_literals;

TEST(FailureKinds, EachTextFallsIntoItsKind) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http 401", "sign_in"},
      {"http 403", "sign_in"},
      {"no credentials", "sign_in"},
      {"no access token in credentials", "sign_in"},
      {"rate_limits empty in latest session (not logged in?)", "sign_in"},
      {"token expired", "expired"},
      {"Token expired", "failed"},
      {"no session files", "no_record"},
      {"no rate_limits in latest sessions", "no_record"},
      {"timed out", "network"},
      {"no response", "network"},
      {"request failed: connect Connection refused", "network"},
      {"http 429", "network"},
      {"http 500", "network"},
      {"http 503", "network"},
      {"http +503", "network"},
      {"http 404", "failed"},
      {"http 400", "failed"},
      {"http ", "failed"},
      {"http +", "failed"},
      {"http -500", "failed"},
      {"http 70000", "failed"},
      {"http 50x", "failed"},
      {"", "failed"},
  };
  for (const auto& [text, kind] : cases) EXPECT_EQ(failure_kind(text), kind) << text;
}

TEST(UsageAnswer, TheBodyIsReadAsTheHeadAnnouncesIt) {
  std::string big(300'000, 'x');
  std::string exact(kUsageBodyCap, 'y');
  struct Case {
    std::string raw;
    std::expected<std::string, std::string> want;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "hello"},
      // Chunked wins over a length; a chunk line may carry an extension.
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n3;x=1\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", "abcde"},
      {"HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: Chunked\r\n\r\n1a\r\n" + std::string(26, 'z') + "\r\n0\r\n\r\n", std::string(26, 'z')},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", std::unexpected("unexpected response")},
      // A chunked body that ends without its last chunk keeps what came.
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n", "ab"},
      // Upper-case names count; a later length that does not parse clears the first.
      {"HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 2\r\n\r\nabcd", "ab"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: two\r\n\r\nabcd", "abcd"},
      {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kUsageBodyCap) + "\r\n\r\n" + exact, exact},
      {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kUsageBodyCap + 1) + "\r\n\r\n" + exact + "y",
       std::unexpected("unexpected response")},
      {"HTTP/1.1 200 OK\r\n\r\n" + big, big.substr(0, kUsageBodyCap)},
      {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nshort", std::unexpected("request failed: body the answer ended early")},
      {"HTTP/1.1 204 No Content\r\n\r\n", std::unexpected("http 204")},
      {"HTTP/1.1 301 Moved\r\nLocation: https://elsewhere\r\n\r\n", std::unexpected("http 301")},
      {"HTTP/1.1 2OO OK\r\n\r\n", std::unexpected("no response")},
      {"", std::unexpected("no response")},
      {"\r\n", std::unexpected("no response")},
  };
  for (const auto& c : cases) EXPECT_EQ(usage_answer_body(c.raw), c.want) << c.raw.substr(0, 80);
}

TEST(UsageAnswer, TheRequestHeadPutsTheCallersHeadersLast) {
  EXPECT_EQ(http_request_text("api.example.com", "/api/oauth/usage?x=1", {{"Authorization", "Bearer t"}}),
            "GET /api/oauth/usage?x=1 HTTP/1.1\r\nHost: api.example.com\r\nUser-Agent: Brindlemor\r\n"
            "Accept-Encoding: identity\r\nConnection: close\r\nAuthorization: Bearer t\r\n\r\n");
  EXPECT_EQ(http_request_text("h", "/", {{"user-agent", "mine/1"}}),
            "GET / HTTP/1.1\r\nHost: h\r\nAccept-Encoding: identity\r\nConnection: close\r\nuser-agent: mine/1\r\n\r\n");
}

// The stand-in of the vendor's endpoint, under TLS with a CA the test trusts.
class UsageEndpoint : public ::testing::Test {
 protected:
  bm::testing::ModelStandIn endpoint_{Json::object(), bm::testing::ModelStandIn::Tls{}};
  bm::testing::ScopedEnv roots_{"SSL_CERT_FILE", endpoint_.ca_file().c_str()};

  std::string url() const { return endpoint_.https_url() + "/api/oauth/usage"; }
  std::size_t usage_requests() const {
    std::size_t count = 0;
    for (const auto& request : endpoint_.requests()) count += request.value("path", "") == "/api/oauth/usage";
    return count;
  }
};

TEST_F(UsageEndpoint, AnAnswerIsReadOverTlsWithTheHeadersAsGiven) {
  endpoint_.set_script({{"usage", {{"status", 200}, {"body", {{"five_hour", {{"utilization", 12}}}}}, {"chunked", true}}}});
  auto body = https_get(url(), {{"Authorization", "Bearer secret"}, {"anthropic-beta", "oauth-2025-04-20"}}, 10s);
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(Json::parse(*body), (Json{{"five_hour", {{"utilization", 12}}}}));
  auto requests = endpoint_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["headers"]["authorization"], "Bearer secret");
  EXPECT_EQ(requests[0]["headers"]["user-agent"], "Brindlemor");
  EXPECT_EQ(requests[0]["headers"]["host"], "localhost");
}

TEST_F(UsageEndpoint, ANetworkFaultIsTriedOnceMoreAndASignInFaultNot) {
  testing::LogWatch log;
  endpoint_.set_script({{"usage", {{"status", 503}, {"body", "busy"}}}});
  EXPECT_EQ(fetch_usage(url(), {}), std::unexpected(std::string("http 503")));
  EXPECT_EQ(usage_requests(), 2u);
  EXPECT_EQ(log.count("read failed (http 503), retrying once"), 1u);

  endpoint_.set_script({{"usage", {{"status", 401}, {"body", "no"}}}});
  EXPECT_EQ(fetch_usage(url(), {}), std::unexpected(std::string("http 401")));
  EXPECT_EQ(usage_requests(), 3u);

  // A passing fault and then an answer: the retry's answer is the result.
  endpoint_.set_script({{"usage", Json::array({{{"status", 502}}, {{"status", 200}, {"body", "fine"}}})}});
  EXPECT_EQ(fetch_usage(url(), {}), std::string("fine"));
}

TEST_F(UsageEndpoint, AServerTheRootsDoNotVouchForIsRefusedBeforeAnyRequest) {
  bm::testing::ScopedEnv system_roots("SSL_CERT_FILE", nullptr);
  endpoint_.set_script({{"usage", {{"status", 200}, {"body", "{}"}}}});
  auto body = https_get(url(), {{"Authorization", "Bearer secret"}}, 10s);
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().starts_with("request failed: handshake ")) << body.error();
  EXPECT_EQ(failure_kind(body.error()), "network");
  EXPECT_EQ(usage_requests(), 0u);
}

TEST(UsageFetch, AddressesThatCannotCarryTheTokenAreRefused) {
  EXPECT_EQ(https_get("http://127.0.0.1:9/api/oauth/usage", {}, 1s).error(),
            "request failed: url only https addresses are asked");
  EXPECT_EQ(https_get("not a url", {}, 1s).error(), "request failed: url the address does not parse");
  auto refused = https_get("https://127.0.0.1:1/api/oauth/usage", {}, 2s);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("request failed: connect ")) << refused.error();
}

}  // namespace
}  // namespace bm::agent
