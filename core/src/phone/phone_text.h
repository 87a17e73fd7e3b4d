// Small pure functions the phone link shares: encodings, time stamps and the display
// fingerprint of a key.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "system/json.h"

namespace bm::phone {

// n random bytes as URL-safe Base64 without padding (32 give 43 characters, 6 give 8).
std::string random_token(std::size_t n);
std::int64_t unix_now_secs();
// Four groups of four hexadecimal digits from the SHA-256 of a 32-byte key; empty when
// the text is not such a key.
std::string key_fingerprint(std::string_view key_base64url);

// The ASCII letters and digits and , . _ - of the text, at most 40; none when nothing is kept.
std::optional<std::string> clean_device_model(const std::optional<std::string>& text);
// URL-safe Base64 with or without padding, then JSON.
std::optional<Json> decode_json_part(std::string_view text);
// A JSON number, or a string that reads as one.
std::optional<double> claim_number(const Json* value);

// Equal length and equal bytes, compared over the whole length.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace bm::phone
