// Standard Base64 with padding (RFC 4648), through OpenSSL's block coder.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace bm::system {

std::string base64_encode(std::string_view bytes);
// Nothing unless the text is standard padded Base64 (no white space, length a multiple of 4).
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace bm::system
