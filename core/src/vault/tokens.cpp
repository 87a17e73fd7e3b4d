/*
 * Supplies random bytes from OpenSSL, their hexadecimal form and new item ids.
 */
#include "vault/tokens.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <cstdlib>

#include "system/log.h"
#include "system/uuid.h"

namespace bm::vault {

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  // RAND_bytes reports success only as 1. A request for zero bytes skips the call.
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    system::log_line("vault", "the random source failed");
    std::abort();
  }
  return out;
}

std::string random_hex(std::size_t n) {
  std::string bytes = random_bytes(n);
  std::string out;
  out.reserve(2 * n);
  // The unsigned type keeps high bytes from turning negative; 0x0a gives 0a.
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

std::string new_item_id() { return system::new_uuid_v4(); }

}  // namespace bm::vault
