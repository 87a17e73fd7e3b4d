// The GitHub REST API stand-in on 127.0.0.1 (point BRINDLEMOR_GITHUB_API at base_url()).
// It answers a repository's issue listing with an ETag, 304 to an If-None-Match that
// still names the current listing, and keeps GitHub's rate-limit count: every answer
// but a 304 spends one request and says what is left in X-RateLimit-Remaining.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/local_http_server.h"

namespace bm::testing {

class GithubStandIn {
 public:
  static constexpr std::uint64_t kRateLimit = 60;
  // Every repository starts with `listing` under the tag "\"v1\"".
  explicit GithubStandIn(std::string listing = "[]");

  // A new listing for every repository; the tag moves to the next version.
  void set_listing(std::string listing);
  // The next answer, whatever was asked (a failure, a body that is no list...).
  void then(std::string answer);
  std::string base_url() const { return m_server.base_url(); }
  std::vector<HttpSeen> requests() const { return m_server.requests(); }
  // Requests that counted against the rate limit.
  std::uint64_t spent() const;
  std::string etag() const;

 private:
  std::string answer(const HttpSeen& seen);

  mutable std::mutex m_lock;
  std::string m_listing;
  unsigned m_version = 1;
  std::uint64_t m_spent = 0;
  std::vector<std::string> m_next;
  LocalHttpServer m_server;
};

}  // namespace bm::testing
