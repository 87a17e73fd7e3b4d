/*
 * Keeps a project's webhook token in a JSON file in its hub folder, makes and compares the
 * signatures, and flips a marker file that opens the privileged routes. Issuing reads the stored
 * token first and makes a random one if that yields nothing or renewal is asked for. No state is
 * held in memory, so each call sees the files as they are at that moment.
 */
#include "bot/webhook_token.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <system_error>

#include "hub/hub_paths.h"
#include "system/atomic_file.h"
#include "system/hash.h"
#include "system/json.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::bot {
namespace fs = std::filesystem;
namespace {

// Writes the high half of each byte first, so the bytes 0x0A 0xF3 give "0af3" and n bytes always
// give 2n digits.
std::string hex_of(const unsigned char* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) out += kDigits[bytes[i] >> 4], out += kDigits[bytes[i] & 15];
  return out;
}

std::string folder_name(const fs::path& hub) { return hub.filename().string(); }

// The error_code overload keeps a missing or unreadable path from throwing; it simply counts as no
// file.
bool regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

// An absent file, bad JSON, a wrong type and a short token all give nullopt, so
// issue_webhook_token replaces each of them alike.
std::optional<std::string> read_webhook_token(const fs::path& hub) {
  auto bytes = system::posix::read_file(hub / hub::kWebhookFile);
  if (!bytes) return std::nullopt;
  auto json = parse_json(*bytes);
  if (!json || !json->is_object()) return std::nullopt;
  auto it = json->find("token");
  if (it == json->end() || !it->is_string()) return std::nullopt;
  std::string_view token = system::trim(it->get_ref<const std::string&>());
  if (token.size() < 32) return std::nullopt;
  // Copied because `token` is only a view into `json`, which ends with this function.
  return std::string(token);
}

std::expected<std::string, std::string> issue_webhook_token(const fs::path& hub, bool renew) {
  if (!renew)
    if (auto token = read_webhook_token(hub)) return *token;
  std::array<unsigned char, 24> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    char reason[256] = "the random source failed";
    if (unsigned long code = ERR_get_error()) ERR_error_string_n(code, reason, sizeof reason);
    return std::unexpected(fmt::format("Could not make a webhook token: {}", reason));
  }
  // 24 random bytes become 48 digits, which passes the 32-byte minimum that read_webhook_token
  // sets.
  std::string token = hex_of(bytes.data(), bytes.size());
  std::error_code ec;
  fs::create_directories(hub, ec);
  if (ec) return std::unexpected(ec.message());
  Json file = Json::object();
  file["token"] = token;
  // The token is handed out only once it is stored, so a caller never holds one that the file
  // lacks.
  if (auto wrote = system::write_file_atomic(hub / hub::kWebhookFile, file.dump()); !wrote)
    return std::unexpected(fmt::format("Could not keep the webhook token: {}", wrote.error().text()));
  system::log_line("webhook", renew ? fmt::format("token issued anew in {}", folder_name(hub))
                                   : fmt::format("token issued in {}", folder_name(hub)));
  return token;
}

bool tokens_match(std::string_view a, std::string_view b) {
  // Both digests have the same size whatever the input lengths, so one length serves the
  // comparison.
  auto left = system::sha256_digest(a), right = system::sha256_digest(b);
  return CRYPTO_memcmp(left.data(), right.data(), left.size()) == 0;
}

std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), out, &length);
  return hex_of(out, length);
}

bool privileged_webhooks_allowed(const fs::path& hub) {
  // Only the file's presence counts, not its content.
  if (regular_file(hub / kWebhookPrivilegedFile)) return true;
  const char* value = std::getenv(std::string(kWebhookPrivilegedEnv).c_str());
  return value && std::string_view(value) == "1";
}

std::expected<bool, std::string> set_privileged_webhooks(const fs::path& hub, bool enable) {
  std::error_code ec;
  if (!fs::is_directory(hub, ec)) return std::unexpected(std::string("There is no such project."));
  fs::path file = hub / kWebhookPrivilegedFile;
  if (enable) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "1\n";
    // Flushing before the test brings a failed buffered write to light here.
    out.flush();
    // symlink_status looks at the entry itself, so even a link whose target is gone is found and
    // removed.
    if (!out) return std::unexpected(fmt::format("Could not enable privileged webhooks: {}", std::strerror(errno)));
  } else if (fs::symlink_status(file, ec).type() != fs::file_type::not_found) {
    if (!fs::remove(file, ec) || ec)
      return std::unexpected(fmt::format("Could not disable privileged webhooks: {}",
                                         ec ? ec.message() : std::string("it could not be removed")));
  }
  system::log_line("webhook", enable ? fmt::format("privileged webhooks enabled in {}", folder_name(hub))
                                    : fmt::format("privileged webhooks disabled in {}", folder_name(hub)));
  // Read back rather than echoing `enable`: with the environment variable at "1", disabling still
  // gives true.
  return privileged_webhooks_allowed(hub);
}

}  // namespace bm::bot
