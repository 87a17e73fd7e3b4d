/*
 * Answers API requests from state the test sets, in a fixed order: a scripted answer first, then a
 * 304 for a matching tag, then the listing or a 404. One mutex guards the listing, version, count
 * and script, so a test may change them between or during requests.
 */
#include "support/github_stand_in.h"

#include <fmt/format.h>

namespace bm::testing {

// The server is the last member, so the state its callback uses is built before it and destroyed
// after it.
GithubStandIn::GithubStandIn(std::string listing)
    : m_listing(std::move(listing)), m_server([this](const HttpSeen& seen) { return answer(seen); }) {}

void GithubStandIn::set_listing(std::string listing) {
  std::lock_guard guard(m_lock);
  m_listing = std::move(listing);
  // The tag follows the version, not the text: setting an equal listing still turns "v1" into
  // "v2".
  ++m_version;
}

void GithubStandIn::then(std::string answer) {
  std::lock_guard guard(m_lock);
  m_next.push_back(std::move(answer));
}

std::uint64_t GithubStandIn::spent() const {
  std::lock_guard guard(m_lock);
  return m_spent;
}

std::string GithubStandIn::etag() const {
  std::lock_guard guard(m_lock);
  return fmt::format("\"v{}\"", m_version);
}

std::string GithubStandIn::answer(const HttpSeen& seen) {
  std::lock_guard guard(m_lock);
  // Built here because etag() would lock the same non-recursive mutex again.
  const std::string tag = fmt::format("\"v{}\"", m_version);
  // As GitHub does: a conditional request answered 304 is free.
  if (m_next.empty() && seen.method == "GET" && seen.header("If-None-Match") == tag)
    return fmt::format("HTTP/1.1 304 Not Modified\r\nETag: {}\r\nX-RateLimit-Remaining: {}\r\n\r\n", tag,
                       kRateLimit - m_spent);
  ++m_spent;
  // Clamped, since the unsigned subtraction would wrap at 61 spent.
  const std::string left = std::to_string(m_spent >= kRateLimit ? 0 : kRateLimit - m_spent);
  if (!m_next.empty()) {
    std::string scripted = m_next.front();
    m_next.erase(m_next.begin());
    return scripted;
  }
  const bool listing = seen.method == "GET" && seen.target.starts_with("/repos/") &&
                       seen.target.find("/issues?") != std::string::npos;
  if (!listing) return http_answer(404, R"({"message":"Not Found"})", "application/json", {{"X-RateLimit-Remaining", left}});
  return http_answer(200, m_listing, "application/json", {{"ETag", tag}, {"X-RateLimit-Remaining", left}});
}

}  // namespace bm::testing
