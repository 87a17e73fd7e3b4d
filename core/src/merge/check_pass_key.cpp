/*
 * Loads the key for signing marker lines and makes the signatures. The key comes from a cache or,
 * for a data folder not cached yet, from that folder's key file; a caller loads it first and
 * passes it to the signing, which itself touches no shared state. The cache is the one thing
 * threads share here, behind its mutex.
 */
#include "merge/check_pass_key.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <mutex>

#include "mission/signed_markers.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::merge {

namespace {

std::string_view as_text(const CheckPassKey& key) {
  return {reinterpret_cast<const char*>(key.data()), key.size()};
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Holds one folder's key at a time; `key` means something only while `folder` is set.
struct KeyCache {
  std::mutex mutex;
  std::optional<std::filesystem::path> folder;  // guarded by mutex
  CheckPassKey key{};                           // guarded by mutex
};

KeyCache& key_cache() {
  static KeyCache cache;
  return cache;
}

}  // namespace

std::array<unsigned char, 32> hmac_sha256(std::string_view key, std::string_view message) {
  std::array<unsigned char, 32> out{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), out.data(), &length);
  return out;
}

std::string hex_lower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type keeps c >> 4 within 0 to 15; 0xAF gives 10 and 15, hence "af".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::optional<CheckPassKey> parse_key_hex(std::string_view text) {
  text = system::trim(text);
  if (text.size() != 64) return std::nullopt;
  CheckPassKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    int high = hex_value(text[2 * i]);
    int low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // "3f" gives 3 * 16 + 15 = 63.
    key[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return key;
}

// The key file of the data folder serves every data folder here; the credential store
// is not reached from this build.
std::optional<CheckPassKey> load_check_pass_key() {
  std::filesystem::path data = system::data_dir();
  KeyCache& cache = key_cache();
  std::lock_guard lock(cache.mutex);
  if (cache.folder && system::same_path(*cache.folder, data)) return cache.key;
  // A first run may ask before anything made the data folder.
  system::ensure_data_dir();
  std::optional<CheckPassKey> key = mission::check_pass_key_file(data);
  // A failure is not cached, so the next call tries the file again.
  if (!key) return std::nullopt;
  cache.folder = data;
  cache.key = *key;
  return key;
}

std::string sign_marker_line(const CheckPassKey& key, std::string_view context, std::string_view value) {
  std::string message;
  message.reserve(context.size() + 1 + value.size());
  // The line feed marks where the context ends: "ab" with "c" and "a" with "bc" sign different
  // messages.
  message.append(context).append("\n").append(value);
  auto digest = hmac_sha256(as_text(key), message);
  std::string line(value);
  line += ' ';
  line += hex_lower({reinterpret_cast<const char*>(digest.data()), digest.size()});
  return line;
}

}  // namespace bm::merge
