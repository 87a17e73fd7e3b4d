// A project's webhook token (in its hub folder's webhook.json), the signatures senders
// make with it, and the switch that opens the privileged webhook routes.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bm::bot {

inline constexpr std::string_view kWebhookPrivilegedFile = "webhook-allow-privileged";
inline constexpr std::string_view kWebhookPrivilegedEnv = "BRINDLEMOR_WEBHOOK_ALLOW_PRIVILEGED";

// The stored token, or (renew, or none usable) a fresh one of 48 hexadecimal digits.
[[nodiscard]] std::expected<std::string, std::string> issue_webhook_token(const std::filesystem::path& hub, bool renew);
// The token of webhook.json: a string of at least 32 bytes once trimmed.
std::optional<std::string> read_webhook_token(const std::filesystem::path& hub);
// Compares SHA-256 digests of both, all 32 bytes, so the time says nothing of where they differ.
bool tokens_match(std::string_view a, std::string_view b);
// HMAC-SHA-256 as 64 lower-case hexadecimal digits.
std::string hmac_sha256_hex(std::string_view key, std::string_view message);
// The switch file, else the environment variable set to exactly "1".
bool privileged_webhooks_allowed(const std::filesystem::path& hub);
// Gives the state afterwards, as privileged_webhooks_allowed reports it.
[[nodiscard]] std::expected<bool, std::string> set_privileged_webhooks(const std::filesystem::path& hub, bool enable);

}  // namespace bm::bot
