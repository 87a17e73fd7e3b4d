// Where the data folder's master key is kept, and the user's three moves of it: keep it
// in vault.key while the Secret Service is out of reach, open a locked keyring, and move
// a key kept in vault.key into the Secret Service.
#pragma once
#include <expected>
#include <string>

#include "system/json.h"

namespace bm::vault {

struct VaultKeyStatus {
  std::string place;       // "Secret Service" or "file vault.key"
  bool inFile = false;     // kept in vault.key (or the data folder is a custom one)
  bool needsFile = false;  // no vault.key and the Secret Service is out of reach
  std::string reason;      // the Secret Service's failure text with needsFile
  bool canMove = false;    // vault.key exists and the Secret Service answered
  bool locked = false;     // with canMove: the default keyring is locked
};

Json to_json(const VaultKeyStatus& status);

// The status of the data folder's key; logged.
VaultKeyStatus vault_key_status();
// Each answers the status after its action, or one sentence saying why nothing changed.
[[nodiscard]] std::expected<VaultKeyStatus, std::string> keep_key_in_file();
[[nodiscard]] std::expected<VaultKeyStatus, std::string> unlock_key_store();
[[nodiscard]] std::expected<VaultKeyStatus, std::string> move_key_to_store();

}  // namespace bm::vault
