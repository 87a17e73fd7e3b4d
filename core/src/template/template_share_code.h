#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "template/template_payload.h"

namespace bm::templates {

// A whole template as one line: "brindlemor-tpl:v2:" and the URL-safe Base64 (no
// padding) of the zlib-compressed compact payload JSON.
inline constexpr std::string_view kShareCodePrefix = "brindlemor-tpl:v2:";

[[nodiscard]] std::expected<std::string, std::string> make_share_code(const SystemTemplate& tmpl);
// A pasted code (white space anywhere ignored) or pasted template JSON.
[[nodiscard]] std::expected<SystemTemplate, std::string> parse_share_code(std::string_view pasted);

}  // namespace bm::templates
