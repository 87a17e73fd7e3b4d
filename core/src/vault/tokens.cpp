#include "vault/tokens.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <cstdlib>

#include "system/log.h"

namespace bm::vault {

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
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
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

std::string new_item_id() {
  std::string b = random_bytes(16);
  b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0f) | 0x40);
  b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3f) | 0x80);
  std::string out;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", static_cast<unsigned char>(b[i]));
  }
  return out;
}

}  // namespace bm::vault
