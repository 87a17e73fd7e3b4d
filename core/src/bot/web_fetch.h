// The web watch's own HTTP/1.1 client: one GET over TCP or TLS with conditional
// headers, up to five redirects, one 15-second deadline, a bounded head and body, and
// the public-address guard on every hop.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace bm::bot {

inline constexpr std::size_t kFetchHeadLimit = 65536;
inline constexpr std::size_t kFetchBodyLimit = 2097152;

struct FetchPage {
  std::string content_type;
  std::string body;
  std::optional<std::string> etag, last_modified;
};
struct FetchNotModified {
  std::optional<std::string> etag, last_modified;
};
struct FetchStatus {
  std::uint16_t status = 0;
  std::optional<std::uint64_t> wait;  // seconds
};
struct FetchFailed {
  std::string message;
};
using FetchResult = std::variant<FetchPage, FetchNotModified, FetchStatus, FetchFailed>;

using FetchHeaders = std::vector<std::pair<std::string, std::string>>;

// Extra headers go only to the first address's origin.
FetchResult http_fetch(std::string_view address, const std::optional<std::string>& etag,
                       const std::optional<std::string>& last_modified, std::string_view accept,
                       const FetchHeaders& extra_headers);

// How long a server asked to wait, from 1 to 86,400 seconds; the larger of the two
// headers when both say.
std::optional<std::uint64_t> parse_retry_after(const std::optional<std::string>& retry_after,
                                               const std::optional<std::string>& ratelimit_reset, std::int64_t now);

}  // namespace bm::bot
