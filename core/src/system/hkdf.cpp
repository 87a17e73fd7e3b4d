/*
 * Runs both HKDF steps through derive, which differs between them only in mode and in whether the
 * extra input is the salt or the info.
 */
#include "system/hkdf.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>

namespace bm::system {
namespace {

using KdfContext = std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)>;

KdfContext hkdf_context() {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  KdfContext context(kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr, &EVP_KDF_CTX_free);
  // The context holds its own reference to the algorithm, so the fetched one is released here
  // whether or not the context was made.
  EVP_KDF_free(kdf);
  return context;
}

OSSL_PARAM octets(const char* name, std::string_view bytes) {
  // The parameter stores the pointer, not a copy, so the bytes must outlive the derive call. The
  // cast only satisfies OpenSSL's signature; these inputs are read, not written.
  return OSSL_PARAM_construct_octet_string(name, const_cast<char*>(bytes.data()), bytes.size());
}

std::optional<std::string> derive(int mode, std::string_view key, const char* extra_name, std::string_view extra,
                                  std::size_t length) {
  KdfContext context = hkdf_context();
  if (!context) return std::nullopt;
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode), octets(OSSL_KDF_PARAM_KEY, key),
                         octets(extra_name, extra), OSSL_PARAM_construct_end()};
  std::string out(length, '\0');
  if (EVP_KDF_derive(context.get(), reinterpret_cast<unsigned char*>(out.data()), out.size(), params) != 1)
    return std::nullopt;
  return out;
}

}  // namespace

std::string hkdf_extract(std::string_view salt, std::string_view input) {
  // Extraction is one HMAC and cannot fail on any input; an empty salt is RFC 5869's zeros.
  return derive(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, input, OSSL_KDF_PARAM_SALT, salt, 32).value_or(std::string());
}

std::optional<std::string> hkdf_expand(std::string_view prk, std::string_view info, std::size_t length) {
  // The limit is 255 * 32 = 8160 bytes: 8160 is accepted, 8161 refused.
  if (length > kHkdfSha256MaxLength || prk.size() < 32) return std::nullopt;
  if (length == 0) return std::string();
  return derive(EVP_KDF_HKDF_MODE_EXPAND_ONLY, prk, OSSL_KDF_PARAM_INFO, info, length);
}

}  // namespace bm::system
