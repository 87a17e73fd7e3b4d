// The exclusive lock on the data folder's .vault.lock that every rewrite of the item
// list holds from its read to its write, in both programs and every thread.
#pragma once
#include <expected>
#include <string>

#include "system/unique_fd.h"

namespace bm::vault {

class VaultLock {
 public:
  // Makes sure the data folder exists, opens (creating, 0666 before the umask) and locks
  // the file, waiting as long as needed. The error is the system's text.
  [[nodiscard]] static std::expected<VaultLock, std::string> take();

 private:
  explicit VaultLock(system::UniqueFd fd) : m_fd(std::move(fd)) {}
  system::UniqueFd m_fd;  // closing it releases the lock
};

}  // namespace bm::vault
