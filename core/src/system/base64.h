// Base64 (RFC 4648): the standard alphabet with padding through OpenSSL's block coder,
// and the URL-safe alphabet without padding.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace bm::system {

std::string base64_encode(std::string_view bytes);
// Nothing unless the text is standard padded Base64 (no white space, length a multiple of 4).
std::optional<std::string> base64_decode(std::string_view text);

// The URL-safe alphabet ("-" and "_" for "+" and "/"), no trailing "=".
std::string base64url_encode(std::string_view bytes);

// How strictly a URL-safe text is read; each reader's peer fixes which.
enum class Base64urlRead {
  // Only the URL-safe alphabet, no padding, a possible length and no stray low bits: one
  // text per byte string.
  strict,
  // With or without padding: "-" and "_" read as "+" and "/", "=" added up to a multiple
  // of four, then read as standard Base64.
  lenient,
};
std::optional<std::string> base64url_decode(std::string_view text, Base64urlRead read);

}  // namespace bm::system
