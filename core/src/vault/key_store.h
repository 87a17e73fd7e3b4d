// The Secret Service item that holds a data folder's master key, through libsecret,
// and the lock state of the default keyring, asked over a private session-bus connection.
#pragma once
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace bm::vault {

inline constexpr std::string_view kKeyService = "dev.brindlemor.vault-key";

// How a call to the Secret Service went wrong: out of reach (the store failed or could
// not be accessed) or any other failure, with the service's own text.
struct KeyStoreError {
  enum class Kind { unreachable, other };
  Kind kind = Kind::other;
  std::string text;
};

// The item's secret bytes for (service, account); nothing when no item matches.
[[nodiscard]] std::expected<std::optional<std::string>, KeyStoreError> key_store_get(std::string_view account);
// Creates or replaces the item's secret.
[[nodiscard]] std::expected<void, KeyStoreError> key_store_set(std::string_view account, std::string_view secret);
// Removes the item (tests and the key move use it); nothing matching is no failure.
[[nodiscard]] std::expected<void, KeyStoreError> key_store_clear(std::string_view account);

// Whether the default collection is locked; any failure on the way is logged and reads
// as not locked.
bool default_keyring_locked();
// Asks the Secret Service to unlock its default collection and, when it answers with an
// unlock window, waits for that window's answer at most `prompt_wait`. The error is the
// service's own text, or says the window was dismissed or gave no answer.
[[nodiscard]] std::expected<void, std::string> unlock_default_keyring(std::chrono::seconds prompt_wait);

}  // namespace bm::vault
