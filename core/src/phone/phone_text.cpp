/*
 * Turns keys, tokens, claims and device names from one text form into another for the phone link,
 * and compares secrets. The functions share no state, and input that does not fit gives an empty
 * result instead of an exception.
 */
#include "phone/phone_text.h"

#include <openssl/crypto.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "system/base64.h"
#include "system/hash.h"
#include "vault/tokens.h"

namespace bm::phone {

std::string random_token(std::size_t n) { return system::base64url_encode(vault::random_bytes(n)); }

std::int64_t unix_now_secs() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : secs;
}

std::string key_fingerprint(std::string_view key_base64url) {
  auto key = system::base64url_decode(key_base64url, system::Base64urlRead::lenient);
  if (!key || key->size() != 32) return "";
  std::string hex = system::sha256_hex(*key).substr(0, 16);
  std::string out;
  for (std::size_t i = 0; i < 16; i += 4) {
    // The space goes between groups only, so digits starting "0a1b2c3d" are shown as "0A1B 2C3D".
    if (!out.empty()) out += ' ';
    for (char c : hex.substr(i, 4)) out += static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
  }
  return out;
}

std::optional<std::string> clean_device_model(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string kept;
  for (char c : *text) {
    if (kept.size() >= 40) break;
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ',' || c == '.' ||
              c == '_' || c == '-';
    if (ok) kept += c;
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

std::optional<Json> decode_json_part(std::string_view text) {
  auto bytes = system::base64url_decode(text, system::Base64urlRead::lenient);
  if (!bytes) return std::nullopt;
  auto value = parse_json(*bytes);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::optional<double> claim_number(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number()) return value->get<double>();
  if (!value->is_string()) return std::nullopt;
  const std::string& text = value->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  // strtod stops at the first character it cannot use, and the end must be the text's own end:
  // "12.5" gives 12.5, "12x" gives none.
  double number = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return number;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not tell
  // how much matched. Empty texts skip the call, as their data pointers may be null.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace bm::phone
