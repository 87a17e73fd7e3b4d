/*
 * Works out where the master key is kept and carries the user's moves of it between vault.key and
 * the Secret Service. vault_key_status derives the answer from the disk and the key store on each
 * call, and the three actions finish with it, so the caller gets the state as it stands after the
 * action. An existing vault.key takes precedence over the store, which is why the move writes to
 * the store first, reads the key back, and removes the file last. A failure at an earlier step of
 * the move leaves the file in place.
 */
#include "vault/key_place.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "system/atomic_file.h"
#include "system/base64.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"
#include "vault/key_store.h"
#include "vault/master_key.h"
#include "vault/tokens.h"
#include "vault/vault_lock.h"

namespace bm::vault {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kKeyBytes = 32;
// The unlock window waits for the user this long at most.
constexpr std::chrono::seconds kUnlockWait{300};

void log(std::string_view message) { system::log_line("vault", message); }

fs::path key_file() { return system::data_dir() / "vault.key"; }

// lstat does not follow links, so a vault.key that is a symbolic link counts as present even when
// its target is gone.
bool key_file_exists() { return system::posix::lstat(key_file()).has_value(); }

const char* flag(bool on) { return on ? "true" : "false"; }

// A sealed file directly in the data folder was sealed with the Secret Service's key.
bool sealed_file_in_data() {
  std::error_code error;
  fs::directory_iterator entries(system::data_dir(), error);
  if (error) return false;
  for (const fs::directory_entry& entry : entries)
    if (entry.path().filename().string().ends_with(".sealed")) return true;
  return false;
}

// Logs the text under the prefix and returns the same text as the error, so the log and the caller
// get one sentence. The text is moved out only after the log line was built from it.
std::unexpected<std::string> refused(std::string_view prefix, std::string text) {
  log(fmt::format("{}: {}", prefix, text));
  return std::unexpected(std::move(text));
}

}  // namespace

Json to_json(const VaultKeyStatus& status) {
  Json out = Json::object();
  out["place"] = status.place;
  out["inFile"] = status.inFile;
  out["needsFile"] = status.needsFile;
  out["reason"] = status.reason;
  out["canMove"] = status.canMove;
  out["locked"] = status.locked;
  return out;
}

// The cases are tried in order of precedence: a custom data folder counts as keeping its key in
// the file without asking the Secret Service, then an existing vault.key, then the store.
VaultKeyStatus vault_key_status() {
  VaultKeyStatus status;
  if (system::data_dir_is_custom()) {
    status.place = "file vault.key";
    status.inFile = true;
  } else if (key_file_exists()) {
    status.place = "file vault.key";
    status.inFile = true;
    // The key in use is the file's; the store is read here just to learn whether it answers. Both
    // found and nothing mean it did, so the key could move there, while failed and unreachable
    // leave canMove and locked false.
    KeyStoreRead read = read_key_store();
    if (read.kind == KeyStoreRead::Kind::found || read.kind == KeyStoreRead::Kind::nothing) {
      status.canMove = true;
      status.locked = default_keyring_locked();
    }
  } else {
    status.place = "Secret Service";
    KeyStoreRead read = read_key_store();
    // Only unreachable asks for a key file. A read that failed in another way leaves needsFile
    // false and reason empty, so that failure is not offered the file as a way out.
    if (read.kind == KeyStoreRead::Kind::unreachable) {
      status.needsFile = true;
      status.reason = read.text;
    }
  }
  log(fmt::format("key status: {} (needs file: {}, can move: {}, locked: {})", status.place, flag(status.needsFile),
                  flag(status.canMove), flag(status.locked)));
  return status;
}

// Creates a fresh random key only when neither a custom folder nor a vault.key is there. Calling
// it again with the file in place skips the block and just gives the status, so an existing key is
// not overwritten.
std::expected<VaultKeyStatus, std::string> keep_key_in_file() {
  constexpr std::string_view kRefused = "key file refused";
  if (!system::data_dir_is_custom() && !key_file_exists()) {
    system::ensure_data_dir();
    KeyStoreRead read = read_key_store();
    if (read.kind == KeyStoreRead::Kind::found || read.kind == KeyStoreRead::Kind::nothing)
      return refused(kRefused, "The Secret Service is reachable now, so the key stays there.");
    // A new key could not open files sealed with the old one, so one such file in the folder is
    // enough to refuse.
    if (sealed_file_in_data())
      return refused(kRefused,
                     "Saved info here is sealed with the key in the Secret Service, which a new key file would not "
                     "open. Start the Secret Service (GNOME Keyring or KWallet) and try again.");
    // Made 0600 in the 0700 data folder; the bytes never reach a log line.
    if (auto written = system::write_file_atomic(key_file(), random_bytes(kKeyBytes)); !written)
      return refused(kRefused, written.error().text());
  }
  log("the user agreed to keep the key in vault.key (0600): the Secret Service is out of reach");
  return vault_key_status();
}

std::expected<VaultKeyStatus, std::string> unlock_key_store() {
  constexpr std::string_view kRefused = "keyring unlock refused";
  if (system::data_dir_is_custom()) return std::unexpected("There is no keyring to open on this system.");
  if (skip_key_store()) {
    log("key store unlock skipped: a test binary never asks the user's key store");
    return std::unexpected("There is no keyring to open on this system.");
  }
  log("asking the Secret Service to unlock its default keyring");
  if (auto unlocked = unlock_default_keyring(kUnlockWait); !unlocked)
    return refused(kRefused, fmt::format("The keyring stayed locked ({}); the key stays in vault.key.", unlocked.error()));
  // The status is read again because an unlock call without an error is not yet proof: locked is
  // asked of the service anew, and a collection still locked turns the result into a refusal.
  VaultKeyStatus status = vault_key_status();
  if (status.locked)
    return refused(kRefused, "The keyring stayed locked (the unlock window gave no answer); the key stays in vault.key.");
  log("the keyring was unlocked");
  return status;
}

namespace {

// Steps 2 to 5 of the move, under the vault lock; an error is the refusal's text.
std::expected<void, std::string> move_under_lock() {
  system::ensure_data_dir();
  // Taken before the key is read and held until this function returns, so the read, the store
  // write, the check and the removal happen under one hold of the lock.
  auto lock = VaultLock::take();
  if (!lock) return std::unexpected(lock.error());
  auto bytes = system::posix::read_file(key_file());
  if (!bytes) return std::unexpected(fmt::format("vault.key could not be read: {}", bytes.error().text()));
  // The length must match exactly: a file of 33 bytes, such as a key with a newline after it, is
  // refused rather than cut to 32.
  if (bytes->size() != kKeyBytes) return std::unexpected("vault.key does not hold a key, so it stays where it is.");
  const std::string& key = *bytes;

  KeyStoreRead read = read_key_store();
  switch (read.kind) {
    case KeyStoreRead::Kind::failed:
      return std::unexpected(read.text);
    case KeyStoreRead::Kind::unreachable:
      return std::unexpected(
          fmt::format("The Secret Service is not reachable ({}), so the key stays in vault.key.", read.text));
    case KeyStoreRead::Kind::found:
      // The file's key wins over a different one in the store, since the file was the one in use;
      // the write below replaces the store's.
      if (read.key != key) log("the key store held another key, unused while vault.key was there: replaced");
      break;
    case KeyStoreRead::Kind::nothing:
      break;
  }

  if (skip_key_store()) {
    log("key store write skipped: a test binary never asks the user's key store");
    return std::unexpected("A test never writes to the user's key store.");
  }
  if (auto stored = key_store_set(key_account_text(), system::base64_encode(key)); !stored) {
    log(fmt::format("key store write of {} failed: {}", kKeyService, stored.error().text));
    // The read above reached the service, so a store that cannot be accessed now is one
    // whose keyring refused the write.
    if (stored.error().kind == KeyStoreError::Kind::unreachable ||
        system::to_lower_ascii(stored.error().text).find("locked") != std::string::npos)
      return std::unexpected(fmt::format(
          "The keyring is locked: open it and press move again; the key stays in vault.key ({}).", stored.error().text));
    return std::unexpected(fmt::format("The Secret Service did not keep the key: {}", stored.error().text));
  }
  // The file is the last copy known to be good until the store proves it holds the same bytes, so
  // nothing is removed before this comparison passes.
  KeyStoreRead back = read_key_store();
  if (back.kind == KeyStoreRead::Kind::failed) return std::unexpected(back.text);
  if (back.kind != KeyStoreRead::Kind::found || back.key != key)
    return std::unexpected("The Secret Service did not give the same key back, so the key stays in vault.key.");
  // If the removal fails, the key is in both places, and vault_key_status goes on naming the file
  // because it still exists.
  if (auto removed = system::posix::unlink(key_file()); !removed) return std::unexpected(removed.error().text());
  return {};
}

}  // namespace

std::expected<VaultKeyStatus, std::string> move_key_to_store() {
  if (system::data_dir_is_custom()) return std::unexpected("There is no vault.key to move on this system.");
  if (auto moved = move_under_lock(); !moved) return refused("key move refused", moved.error());
  log("the key moved from vault.key into the Secret Service, checked, and the file was removed");
  return vault_key_status();
}

}  // namespace bm::vault
