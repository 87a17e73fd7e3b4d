// The one small HTTP client of the usage readers: a GET to a vendor's usage endpoint,
// its answer read by the rules below, one retry after a passing network fault.
#pragma once
#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bm::agent {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// "sign_in", "expired", "no_record", "network" or "failed" for a reader's failure text.
std::string_view failure_kind(std::string_view text);

// The request head, each line ending in CR LF, the empty line included.
std::string http_request_text(std::string_view host, std::string_view target, const HeaderList& headers);

inline constexpr std::size_t kUsageBodyCap = 262'144;

// The body of a raw HTTP/1.1 answer (head and undecoded body, as read until the peer
// closed), or the failure text: "no response", "http N", "unexpected response".
std::expected<std::string, std::string> usage_answer_body(std::string_view raw);

// One GET of an https address with its own connection; the limit bounds the connect and
// each read and write.
std::expected<std::string, std::string> https_get(const std::string& url, const HeaderList& headers,
                                                  std::chrono::milliseconds limit);
// `https_get` with 10 s, tried once more 1.5 s after a network failure.
std::expected<std::string, std::string> fetch_usage(const std::string& url, const HeaderList& headers);

}  // namespace bm::agent
