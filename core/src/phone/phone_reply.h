// One answer of the phone link: status, content type and body. The server adds the
// status line and its own headers; sealing for the phone happens there too.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "system/json.h"

namespace bm::phone {

struct PhoneReply {
  std::string content_type;
  std::string body;
  std::uint16_t status = 200;
};

inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";

// Compact JSON of the value; a value that cannot be written gives "{}" with the same status.
PhoneReply json_reply(std::uint16_t status, const Json& value);
// {"error": message}.
PhoneReply json_error_reply(std::uint16_t status, std::string_view message);

}  // namespace bm::phone
