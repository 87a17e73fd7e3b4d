/*
 * Resolves the key that seals and opens a folder's files. vault_master_key tries the process
 * cache, then the Secret Service or vault.key, and makes a key last; key_for_folder sends the data
 * folder there and gives another folder its own vault.key. A new key is stored before it is
 * returned or cached, since files sealed with an unsaved key could not be opened after a restart.
 * The place to read and the place to write are chosen by the same test, so the two must change
 * together.
 */
#include "vault/master_key.h"

#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

#include "system/atomic_file.h"
#include "system/base64.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/test_build.h"
#include "system/text.h"
#include "vault/key_store.h"
#include "vault/path_text.h"
#include "vault/tokens.h"

namespace bm::vault {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kKeyBytes = 32;

// Holds one key for one folder; caching for another folder replaces it. Only the default data
// folder's key gets here, as vault_master_key skips the cache for a custom one.
struct KeyCache {
  std::mutex mutex;
  std::optional<std::pair<fs::path, std::string>> entry;  // guarded by mutex
};

// A function-local static is built on first use, and C++ makes that safe when several threads
// arrive at once.
KeyCache& key_cache() {
  static KeyCache cache;
  return cache;
}

void log(std::string_view message) { system::log_line("vault", message); }

// Paths compared component by component, links not resolved.
bool same_components(const fs::path& a, const fs::path& b) {
  // "/a/./b" equals "/a/b", but "/a/b/" does not, because normalizing keeps the trailing slash. A
  // mismatch only costs a new lookup of the key.
  return a.lexically_normal() == b.lexically_normal();
}

std::optional<std::string> cached_key(const fs::path& data) {
  KeyCache& cache = key_cache();
  std::lock_guard lock(cache.mutex);
  // The key is copied out while the lock is held, so a later cache_key cannot change what the
  // caller got.
  if (cache.entry && same_components(cache.entry->first, data)) return cache.entry->second;
  return std::nullopt;
}

void cache_key(const fs::path& data, const std::string& key) {
  KeyCache& cache = key_cache();
  std::lock_guard lock(cache.mutex);
  cache.entry = std::make_pair(data, key);
}

// lstat does not follow links, so a dangling symbolic link counts as an existing entry.
bool entry_exists(const fs::path& path) { return system::posix::lstat(path).has_value(); }

// g++ 12 warns of a bounds overrun in moving a string whose size it proved to be 32
// (a known false report of its string inlining); the code reads no byte out of bounds.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
bool decode_base64_key(std::string_view text, std::string& key) {
  std::optional<std::string> decoded = system::base64_decode(text);
  // Valid base64 of another length is refused too. `key` is left untouched on failure.
  if (!decoded || decoded->size() != kKeyBytes) return false;
  key.swap(*decoded);
  return true;
}
#pragma GCC diagnostic pop

// Joins byte pairs low byte first, strips padding and reads the rest as base64. The bytes 51 00
// give 0x0051, "Q"; the 44 base64 characters of a 32-byte key take 88 bytes in this form, or 90
// with a byte order mark.
std::optional<std::string> decode_utf16_key(std::string_view secret) {
  if (secret.size() < 2 || secret.size() % 2 != 0) return std::nullopt;
  std::u16string units;
  for (std::size_t i = 0; i + 1 < secret.size(); i += 2)
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(secret[i]) |
                                          (static_cast<unsigned char>(secret[i + 1]) << 8)));
  // The mark FF FE reads as 0xFEFF in this byte order. It has to go first, as the trimming below
  // does not drop it.
  if (!units.empty() && units.front() == 0xFEFF) units.erase(units.begin());
  // NUL is trimmed along with the whitespace, so a stored string terminator does not spoil the
  // base64.
  auto trimmed = [](char16_t c) { return c == 0 || c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!units.empty() && trimmed(units.front())) units.erase(units.begin());
  while (!units.empty() && trimmed(units.back())) units.pop_back();
  std::string ascii;
  for (char16_t c : units) {
    // Base64 is pure ASCII, and the cast below would silently cut a larger unit down to some other
    // character.
    if (c > 0x7f) return std::nullopt;
    ascii += static_cast<char>(c);
  }
  std::string key;
  if (!decode_base64_key(ascii, key)) return std::nullopt;
  return std::optional<std::string>(std::in_place, std::move(key));
}

}  // namespace

// Goes through the lexical form so that "/x/data/" and "/x/data" name the same item. A change to
// that form would make keys already stored under the old text unfindable.
std::string key_account_text() { return project_path_text(system::data_dir().string()); }

int keyring_lock_file() {
  const char* named = std::getenv("BRINDLEMOR_KEYRING_LOCK_FILE");
  // An empty variable counts as unset. vault_master_key tells only 1 apart; 0 and 2 take the same
  // path there.
  if (!named || !*named) return 2;
  return entry_exists(named) ? 1 : 0;
}

bool skip_key_store() {
  if (!system::test_logs_dir()) return false;
  const char* leave = std::getenv("BM_KEY_STORE_TEST");
  return !(leave && std::string_view(leave) == "1");
}

// Mirrors the choice of place in vault_master_key, so that messages name the place really used. It
// looks at the disk on each call, so the answer changes once a vault.key appears.
std::string key_place_name() {
  if (system::data_dir_is_custom() || entry_exists(system::data_dir() / "vault.key")) return "file vault.key";
  return "Secret Service";
}

std::string key_store_locked_error(std::string_view detail) {
  log(fmt::format("key store read refused: the {} is locked ({})", key_place_name(), detail));
  return fmt::format("The Keychain is locked: open it to use the saved info ({}).", detail);
}

std::optional<std::string> decode_key_secret(std::string_view secret, bool* legacy) {
  if (legacy) *legacy = false;
  // Raw bytes are tried first. This cannot swallow an encoded key: base64 of 32 bytes needs at
  // least 43 characters, and its UTF-16 form twice that.
  if (secret.size() == kKeyBytes) return std::string(secret);
  if (std::string key; system::is_valid_utf8(secret) && decode_base64_key(system::trim(secret), key))
    return std::optional<std::string>(std::in_place, std::move(key));
  auto key = decode_utf16_key(secret);
  if (key && legacy) *legacy = true;
  return key;
}

KeyStoreRead read_key_store() {
  // Gives the kind `nothing`, not an error, so vault_master_key goes on as if no item were stored;
  // its own check then stops the write.
  if (skip_key_store()) {
    log("key store read skipped: a test binary never asks the user's key store");
    return {};
  }
  auto unreachable = [](std::string text) {
    log(fmt::format("vault key could not be read from {}: {}", kKeyService, text));
    return KeyStoreRead{KeyStoreRead::Kind::unreachable, {}, std::move(text)};
  };
  std::string account = key_account_text();
  auto secret = key_store_get(account);
  if (!secret) {
    // The two kinds are kept apart because vault_master_key answers an unreachable store with
    // advice on using vault.key, and a failed read with the text as it is.
    if (secret.error().kind == KeyStoreError::Kind::unreachable) {
      log(fmt::format("key store read of {} unreachable: {}", kKeyService, secret.error().text));
      return unreachable(secret.error().text);
    }
    log(fmt::format("key store read of {} failed: {}", kKeyService, secret.error().text));
    return {KeyStoreRead::Kind::failed, {},
            fmt::format("The {} did not give the key: {}", key_place_name(), secret.error().text)};
  }
  // The call succeeded but there is no item, which is the one outcome of a real read that lets a
  // new key be made.
  if (!*secret) return {};
  bool legacy = false;
  auto key = decode_key_secret(**secret, &legacy);
  // An item that does not decode is `failed`, not `nothing`; otherwise vault_master_key could go
  // on to make a key and overwrite it.
  if (!key) {
    log(fmt::format("key store read of {} returned undecodable key ({} bytes)", kKeyService, (*secret)->size()));
    return {KeyStoreRead::Kind::failed, {}, fmt::format("The key in {} is not 32 bytes or valid base64.", kKeyService)};
  }
  if (legacy) {
    std::string text = system::base64_encode(*key);
    // A failed rewrite is only logged: the key is already decoded, and the next read will try the
    // rewrite again.
    if (auto written = key_store_set(account, text); written)
      log(fmt::format("migrated legacy UTF-16LE key in {} ({} bytes) to raw base64 ({} bytes)", kKeyService,
                      (*secret)->size(), text.size()));
    else
      log(fmt::format("decoded legacy UTF-16LE key in {} ({} bytes); migration write skipped: {}", kKeyService,
                      (*secret)->size(), written.error().text));
  }
  log(fmt::format("vault key loaded from {}", kKeyService));
  return {KeyStoreRead::Kind::found, std::move(*key), {}};
}

std::expected<std::string, std::string> vault_master_key(bool may_create) {
  const fs::path data = system::data_dir();
  const bool custom = system::data_dir_is_custom();
  const int lock_file = keyring_lock_file();
  if (!custom && lock_file != 1)
    if (auto key = cached_key(data)) return *key;
  if (lock_file == 1) return std::unexpected(key_store_locked_error("stand-in lock file"));

  const fs::path key_file = data / "vault.key";
  std::optional<std::string> found;
  // An existing vault.key wins over the Secret Service, which is then not asked at all.
  if (!custom && !entry_exists(key_file)) {
    KeyStoreRead read = read_key_store();
    switch (read.kind) {
      case KeyStoreRead::Kind::found:
        found = std::move(read.key);
        break;
      case KeyStoreRead::Kind::nothing:
        break;
      case KeyStoreRead::Kind::unreachable:
      case KeyStoreRead::Kind::failed: {
        // The error kind does not tell a locked store from other failures, so the text is
        // searched, in lower case to ignore its spelling. default_keyring_locked is asked only
        // when the text names no lock.
        std::string lower = system::to_lower_ascii(read.text);
        bool names_lock = lower.find("locked") != std::string::npos ||
                          lower.find("interaction is not allowed") != std::string::npos ||
                          lower.find("-25308") != std::string::npos ||
                          lower.find("errsecinteractionnotallowed") != std::string::npos;
        if (names_lock || default_keyring_locked()) return std::unexpected(key_store_locked_error(read.text));
        if (read.kind == KeyStoreRead::Kind::unreachable) {
          log(fmt::format("key store read failed, out of reach: {}", read.text));
          return std::unexpected(fmt::format(
              "The {} is not reachable ({}). Keep the key in the file vault.key instead (only you can read it) "
              "from the Mail page, or start GNOME Keyring or KWallet.",
              key_place_name(), read.text));
        }
        return std::unexpected(read.text);
      }
    }
  }
  if (!found)
    if (auto bytes = system::posix::read_file(key_file)) found = std::move(*bytes);
  if (found) {
    if (!custom) cache_key(data, *found);
    log(fmt::format("key read from the {}", key_place_name()));
    return *found;
  }

  // open_sealed_file asks without leave to create, so merely reading cannot make a key.
  if (!may_create) {
    log(fmt::format("vault key is missing from {} for account {}", key_place_name(), key_account_text()));
    return std::unexpected(fmt::format("The key of the saved info is missing from the {}.", key_place_name()));
  }
  // A new key could not open what an older one sealed, and storing it would hide that the old one
  // is missing. The call fails instead.
  if (entry_exists(data / "vault.sealed") || entry_exists(data / "mail-accounts.sealed")) {
    log(fmt::format("refused creating a new vault key: sealed files already exist in {}, but key could not be read "
                    "from {}",
                    system::display_path(data), key_place_name()));
    return std::unexpected(fmt::format("Saved info already exists in {}, but its key could not be read from the {}.",
                                       system::display_path(data), key_place_name()));
  }
  std::string key = random_bytes(kKeyBytes);
  // Same test as for reading, so the next lookup finds the key where it is put now.
  if (!custom && !entry_exists(key_file)) {
    if (skip_key_store()) {
      log("key store write skipped: a test binary never asks the user's key store");
      return std::unexpected("A test never writes to the user's key store.");
    }
    // The store gets base64 text, which decode_key_secret reads back; vault.key below gets the 32
    // raw bytes.
    if (auto stored = key_store_set(key_account_text(), system::base64_encode(key)); !stored) {
      log(fmt::format("key store write of {} failed: {}", kKeyService, stored.error().text));
      return std::unexpected(fmt::format("The {} did not keep the key: {}", key_place_name(), stored.error().text));
    }
  } else {
    system::ensure_data_dir();
    if (auto written = system::write_file_atomic(key_file, key); !written) return std::unexpected(written.error().text());
  }
  if (!custom) cache_key(data, key);
  log(fmt::format("made a new key, kept in the {}", key_place_name()));
  return key;
}

std::expected<std::string, std::string> key_for_folder(const fs::path& folder, bool may_create) {
  // The data folder must take the other route, as its key may be in the Secret Service rather than
  // in a file.
  if (system::same_path(folder, system::data_dir())) return vault_master_key(may_create);
  const fs::path key_file = folder / "vault.key";
  // Only a file of exactly 32 bytes is accepted as the key.
  if (auto bytes = system::posix::read_file(key_file); bytes && bytes->size() == kKeyBytes) return *bytes;
  if (!may_create) return std::unexpected(fmt::format("No vault key in {}.", system::display_path(folder)));
  // With an error code the call reports failure instead of throwing, and a folder that already
  // exists is no error.
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(error.message());
  std::string key = random_bytes(kKeyBytes);
  if (auto written = system::write_file_atomic(key_file, key); !written) return std::unexpected(written.error().text());
  log(fmt::format("created isolated vault.key in {}", system::display_path(folder)));
  return key;
}

}  // namespace bm::vault
