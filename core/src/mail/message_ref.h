#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace bm::mail {

// A message number as agents write it: "45", "#45", "mail: 45", "Mail#45".
std::optional<std::int64_t> parse_mail_message_ref(std::string_view text);

}  // namespace bm::mail
