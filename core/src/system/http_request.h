// The small HTTP/1.1 client of our own: one request per connection, the answer read
// until the server closes, https with the system's trusted authorities and the host
// checked, plain http only to this machine.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bm::system {

struct HttpResponse {
  std::uint16_t status = 0;
  std::string body;  // after the header block, de-chunked when the answer was chunked
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Any status is a result; only a transport or protocol failure is an error (one sentence).
// The time limit bounds each connect attempt and each read or write.
std::expected<HttpResponse, std::string> http_request(std::string_view method, std::string_view url,
                                                      const HttpHeaders& headers,
                                                      const std::optional<std::string>& body,
                                                      std::chrono::milliseconds time_limit);

// The status and body of a whole answer as read up to the close; an error for an answer
// without a header block or a status line.
std::expected<HttpResponse, std::string> parse_http_answer(std::string_view answer);

// What could be decoded of a chunked body; stops quietly at the first thing it cannot read.
std::string decode_chunked_body(std::string_view bytes);

// The most of an answer that is kept; the rest is never read.
inline constexpr std::size_t kHttpAnswerLimit = 4 * 1024 * 1024;

}  // namespace bm::system
