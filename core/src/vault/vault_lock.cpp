/*
 * Opens the lock file in the data folder, waits for its exclusive lock and moves the descriptor
 * into the returned VaultLock, whose lifetime is the lock's.
 */
#include "vault/vault_lock.h"

#include <fcntl.h>

#include "system/paths.h"
#include "system/posix.h"

namespace bm::vault {

std::expected<VaultLock, std::string> VaultLock::take() {
  system::ensure_data_dir();
  auto fd = system::posix::open(system::data_dir() / ".vault.lock", O_RDWR | O_CREAT, 0666);
  if (!fd) return std::unexpected(fd.error().text());
  if (auto locked = system::posix::lock_exclusive(fd->get()); !locked) return std::unexpected(locked.error().text());
  return VaultLock(std::move(*fd));
}

}  // namespace bm::vault
