/*
 * Provides the key that signs markers, and the digests made with it. A load looks in this
 * process's cache first, then in the credential store (default data folder only), then in the key
 * file, and at last makes a random key. The cache is shared by all threads behind one lock. Keys
 * travel as 64 hexadecimal characters in the store and as 32 raw bytes in memory.
 */
#include "mission/checks/check_pass_key.h"

#include <filesystem>
#include <fmt/format.h>
#include <libsecret/secret.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "mission/checks/signed_markers.h"
#include "system/log.h"
#include "system/paths.h"

namespace bm::mission {
namespace {

constexpr std::string_view kTag = "mission";

std::mutex& key_cache_lock() {
  static std::mutex lock;
  return lock;
}

// Guarded by key_cache_lock(): one key per data folder.
std::map<std::string, CheckPassKey>& key_cache() {
  static std::map<std::string, CheckPassKey> cache;
  return cache;
}

// Lookup and store must both use this schema and the same two attributes, or a stored key would
// not be found again. The null entry ends the attribute list.
const SecretSchema* check_key_schema() {
  static const SecretSchema schema = {
      .name = "dev.brindlemor.check-key",
      .flags = SECRET_SCHEMA_NONE,
      .attributes = {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      .reserved = 0,
      .reserved1 = nullptr,
      .reserved2 = nullptr,
      .reserved3 = nullptr,
      .reserved4 = nullptr,
      .reserved5 = nullptr,
      .reserved6 = nullptr,
      .reserved7 = nullptr,
  };
  return &schema;
}

// Takes over the error and frees it, so the caller must not touch it afterwards. A null error is
// allowed and reads as "no answer".
std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "no answer";
  if (error) g_error_free(error);
  return text;
}

// The key from the credential store, made and stored there when it holds none. The
// error says why the store could not serve, and whether it was unreachable.
struct StoreAnswer {
  std::optional<CheckPassKey> key;
  // Set only when the lookup itself failed; it merely picks the wording of the log line.
  bool unreachable = false;
  std::string why;
};

StoreAnswer key_from_store(const std::string& account) {
  StoreAnswer answer;
  GError* error = nullptr;
  std::string service(kCheckKeyService);
  gchar* found = secret_password_lookup_sync(check_key_schema(), nullptr, &error, "service", service.c_str(),
                                             "account", account.c_str(), nullptr);
  // After a failed lookup nothing is stored: a key may exist that could not be read, and a fresh
  // one might replace it.
  if (error) {
    answer.unreachable = true;
    answer.why = take_error(error);
    return answer;
  }
  // The found text belongs to libsecret and is freed with its own function, after parsing has
  // copied the bytes out. Text that does not parse falls through to a fresh key.
  if (found) {
    answer.key = parse_check_pass_key(found);
    secret_password_free(found);
    if (answer.key) return answer;
  }
  auto fresh = random_check_pass_key();
  if (!fresh) {
    answer.why = "no random bytes";
    return answer;
  }
  std::string hex = check_pass_key_hex(*fresh);
  gboolean stored = secret_password_store_sync(check_key_schema(), SECRET_COLLECTION_DEFAULT, "Brindlemor check key",
                                               hex.c_str(), nullptr, &error, "service", service.c_str(), "account",
                                               account.c_str(), nullptr);
  // A fresh key that could not be stored is not returned, because a later process would not find
  // it; the caller goes on to the key file.
  if (!stored || error) {
    answer.why = take_error(error);
    return answer;
  }
  answer.key = fresh;
  return answer;
}

// A custom data folder skips the credential store altogether. For the default one, the account is
// the folder's path with forward slashes.
std::optional<CheckPassKey> fetch_key(const std::filesystem::path& data) {
  if (!system::data_dir_is_custom()) {
    std::string account = data.string();
    for (char& c : account)
      if (c == '\\') c = '/';
    StoreAnswer answer = key_from_store(account);
    if (answer.key) return answer.key;
    system::log_line(kTag, answer.unreachable
                               ? fmt::format("check pass key store unreachable ({}); using the key file", answer.why)
                               : fmt::format("check pass key not kept in the credential store ({}); using the key file",
                                             answer.why));
  }
  if (auto key = mission::check_pass_key_file(data)) return key;
  // Neither place serves: markers still work within this process.
  return random_check_pass_key();
}

}  // namespace

// The line feed keeps context and value apart: without it, `ab` with `c` and `a` with `bc` would
// give the same input and so the same digest.
std::string marker_digest(const CheckPassKey& key, std::string_view context, std::string_view value) {
  std::string input;
  input.reserve(context.size() + 1 + value.size());
  input.append(context).push_back('\n');
  input.append(value);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(input.data()),
       input.size(), digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // The high four bits come first: byte 0xa3 gives 10 and 3, written `a3`.
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return hex;
}

// The digest holds no blank, so the last blank separates the two parts even when the value has
// blanks itself.
std::string sign_marker(const CheckPassKey& key, std::string_view context, std::string_view value) {
  return fmt::format("{} {}", value, marker_digest(key, context, value));
}

// The lock is held during the fetch, so two threads can't both make and store a first key; others
// wait meanwhile. A random fallback key is cached as well, which keeps markers signed earlier in
// this process verifiable. A failed fetch is not cached, so the next call tries again.
std::optional<CheckPassKey> load_check_pass_key() {
  std::filesystem::path data = system::data_dir();
  std::lock_guard guard(key_cache_lock());
  auto& cache = key_cache();
  if (auto it = cache.find(data.string()); it != cache.end()) return it->second;
  auto key = fetch_key(data);
  if (key) cache.emplace(data.string(), *key);
  return key;
}

std::string check_pass_key_hex(const CheckPassKey& key) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (std::uint8_t byte : key) {
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 15]);
  }
  return hex;
}

// Exactly 64 digits must remain after trimming, in either case; one bad character rejects the
// whole text. The pair `a3` gives 10 * 16 + 3 = 163.
std::optional<CheckPassKey> parse_check_pass_key(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (text.size() != 64) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  CheckPassKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    int high = nibble(text[2 * i]);
    int low = nibble(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    key[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return key;
}

std::optional<CheckPassKey> random_check_pass_key() {
  CheckPassKey key{};
  // RAND_bytes returns 1 on success; anything else means the buffer must not serve as a key.
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return std::nullopt;
  return key;
}

// The next load fetches anew, so a key that was held only in this process is lost, and its markers
// no longer verify.
void reset_check_pass_key_cache_for_testing() {
  std::lock_guard guard(key_cache_lock());
  key_cache().clear();
}

}  // namespace bm::mission
