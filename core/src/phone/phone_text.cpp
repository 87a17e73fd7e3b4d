#include "phone/phone_text.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "system/base64.h"
#include "system/hash.h"
#include "system/safe_name.h"
#include "system/text.h"
#include "vault/tokens.h"

namespace bm::phone {

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::string safe_file_name(std::string_view text) {
  std::string out = system::dashed_name_characters(text);
  for (;;) {
    if (!out.empty() && out.back() == '.') {
      out.pop_back();
      continue;
    }
    std::string_view view = out;
    std::string_view less = system::trim(view);
    if (less.size() == view.size()) break;
    out.resize(less.size() + static_cast<std::size_t>(less.data() - view.data()));
  }
  if (!out.empty() && system::is_reserved_device_name(out)) out.insert(0, "_");
  return out;
}

std::optional<ShortTitle> short_title(std::string_view text) {
  std::string name = safe_file_name(text);
  if (name.empty()) return std::nullopt;
  if (name.size() <= 240) return ShortTitle{std::move(name), false};
  std::size_t end = 240;
  while (end > 0 && is_continuation(static_cast<unsigned char>(name[end]))) --end;
  name.resize(end);
  std::size_t first = name.find_first_not_of(' ');
  std::size_t last = name.find_last_not_of(' ');
  if (first == std::string::npos) return std::nullopt;
  return ShortTitle{name.substr(first, last - first + 1), true};
}

std::string safe_folder_name(std::string_view text) {
  std::string name = safe_file_name(text);
  if (name.size() <= 120) return name;
  std::size_t chars = 0, i = 0;
  while (i < name.size() && chars < 60) {
    i += system::utf8_sequence_length(static_cast<unsigned char>(name[i]));
    ++chars;
  }
  name.resize(std::min(i, name.size()));
  return name;
}

bool is_reserved_device_name(std::string_view text) { return system::is_reserved_device_name(text); }

std::string sha256_hex(std::string_view bytes) { return system::sha256_hex(bytes); }

std::optional<std::string> base64url_decode(std::string_view text) {
  std::string standard(text);
  for (char& c : standard) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
  }
  while (standard.size() % 4 != 0) standard += '=';
  if (standard.empty()) return std::string();
  return system::base64_decode(standard);
}

std::string base64url_encode(std::string_view bytes) {
  std::string text = system::base64_encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return text;
}

std::string random_token(std::size_t n) { return base64url_encode(vault::random_bytes(n)); }

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (kept) out += c;
    else out += fmt::format("%{:02X}", byte);
  }
  return out;
}

std::string rfc3339_utc(std::int64_t seconds) {
  std::tm parts{};
  auto t = static_cast<std::time_t>(seconds);
  char text[64];
  if (gmtime_r(&t, &parts) == nullptr || parts.tm_year + 1900 > 9999 || parts.tm_year + 1900 < 0 ||
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0)
    return "1970-01-01T00:00:00Z";
  return text;
}

std::int64_t unix_now_secs() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : secs;
}

std::string key_fingerprint(std::string_view key_base64url) {
  auto key = base64url_decode(key_base64url);
  if (!key || key->size() != 32) return "";
  std::string hex = sha256_hex(*key).substr(0, 16);
  std::string out;
  for (std::size_t i = 0; i < 16; i += 4) {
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
  auto bytes = base64url_decode(text);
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
  double number = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return number;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace bm::phone
