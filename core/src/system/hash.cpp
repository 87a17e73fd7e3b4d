/*
 * Feeds byte pieces through one OpenSSL SHA-256 context and spells digests out as hexadecimal
 * text.
 */
#include "system/hash.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace bm::system {

Sha256Digest sha256_digest(std::initializer_list<std::string_view> pieces) {
  // Only an allocation failure can make these calls fail; the digest is then all zeros.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  Sha256Digest digest{};
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return digest;
  for (std::string_view piece : pieces)
    if (EVP_DigestUpdate(context.get(), piece.data(), piece.size()) != 1) return Sha256Digest{};
  unsigned int length = 0;
  // OpenSSL writes into `digest` here, so a failure returns a fresh value rather than a possibly
  // half-filled one.
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) return Sha256Digest{};
  return digest;
}

std::string digest_hex(const Sha256Digest& digest, std::size_t bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * std::min(bytes, digest.size()));
  for (std::size_t i = 0; i < digest.size() && i < bytes; ++i) {
    // High four bits first: byte 0xAF gives 10, then 15, so "af". Asking for 8 bytes gives 16
    // characters.
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

}  // namespace bm::system
