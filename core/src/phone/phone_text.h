// Small pure functions the phone link shares: file names, digests, encodings, time
// stamps and the display fingerprint of a key.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "system/json.h"

namespace bm::phone {

// Trimmed; control characters and " * / : < > ? \ | as "-"; leading dots dropped; trailing
// blanks and dots dropped; reserved device names prefixed with "_". May be empty.
std::string safe_file_name(std::string_view text);
struct ShortTitle {
  std::string name;
  bool cut = false;
};
// The safe file name within 240 bytes, cut on a character boundary; none when empty.
std::optional<ShortTitle> short_title(std::string_view text);
// The name part of a project's hub folder: the safe file name, or its first 60
// characters when it is over 120 bytes.
std::string safe_folder_name(std::string_view text);
bool is_reserved_device_name(std::string_view text);

std::string sha256_hex(std::string_view bytes);
// URL-safe Base64 with or without padding; nothing when it does not decode.
std::optional<std::string> base64url_decode(std::string_view text);
// URL-safe Base64 without padding.
std::string base64url_encode(std::string_view bytes);
// n random bytes as URL-safe Base64 without padding (32 give 43 characters, 6 give 8).
std::string random_token(std::size_t n);
// Keeps A-Z a-z 0-9 - . _ ~ and writes every other byte as %XX.
std::string percent_encode(std::string_view text);
std::string rfc3339_utc(std::int64_t seconds);
std::int64_t unix_now_secs();
// Four groups of four hexadecimal digits from the SHA-256 of a 32-byte key; empty when
// the text is not such a key.
std::string key_fingerprint(std::string_view key_base64url);

// The ASCII letters and digits and , . _ - of the text, at most 40; none when nothing is kept.
std::optional<std::string> clean_device_model(const std::optional<std::string>& text);
// base64url_decode, then JSON.
std::optional<Json> decode_json_part(std::string_view text);
// A JSON number, or a string that reads as one.
std::optional<double> claim_number(const Json* value);

// Equal length and equal bytes, compared over the whole length.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace bm::phone
