// The one 32-byte master key of a data folder: found in the Secret Service or in the
// folder's vault.key, made the first time a sealed file is written, and never made
// again once sealed files depend on it.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bm::vault {

// "file vault.key" for a custom data folder or one whose vault.key exists, else "Secret Service".
std::string key_place_name();
// 2: no stand-in lock file is named (ask the Secret Service); 1: it exists (locked); 0: it does not.
int keyring_lock_file();
// A test build never reads or writes the user's key store unless BM_KEY_STORE_TEST is "1".
bool skip_key_store();
// Logs the refusal and gives the locked sentence with the detail.
std::string key_store_locked_error(std::string_view detail);
// The account text of the data folder's Secret Service item.
std::string key_account_text();

struct KeyStoreRead {
  enum class Kind { found, nothing, unreachable, failed };
  Kind kind = Kind::nothing;
  std::string key;   // found: the 32 bytes
  std::string text;  // unreachable, failed: the text shown in the messages
};
// Reads the data folder's item and decodes its secret (a legacy UTF-16 form is rewritten).
KeyStoreRead read_key_store();
// The secret forms accepted when reading, in order; none when no form gives 32 bytes.
// `legacy` tells that the UTF-16LE form was the one.
std::optional<std::string> decode_key_secret(std::string_view secret, bool* legacy = nullptr);

// The data folder's key; without leave to create it never makes one.
[[nodiscard]] std::expected<std::string, std::string> vault_master_key(bool may_create);
// The key for sealed files of a folder: the data folder's key, or the folder's own vault.key.
[[nodiscard]] std::expected<std::string, std::string> key_for_folder(const std::filesystem::path& folder,
                                                                     bool may_create);

}  // namespace bm::vault
