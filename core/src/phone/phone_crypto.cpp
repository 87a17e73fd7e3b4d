/*
 * Wraps the OpenSSL calls for X25519 key agreement, HMAC-SHA256 and ChaCha20-Poly1305 sealing.
 * Keys, nonces and results are raw bytes carried in strings, not text. Functions that return an
 * optional give none for a wrong length or a failed OpenSSL call, without saying which. There is
 * no shared state: OpenSSL objects are created per call and released by their owning pointers on
 * every return path.
 */
#include "phone/phone_crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <climits>
#include <memory>
#include <optional>

namespace bm::phone {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Only reinterprets the pointer, without copying. Through the writable overload OpenSSL fills the
// string in place, so the string must already have its full size.
const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
unsigned char* bytes_of(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

// Length in bytes of the Poly1305 tag, which follows the ciphertext in a sealed message.
constexpr std::size_t kTag = 16;

}  // namespace

std::optional<std::string> x25519_public_key(std::string_view private_key) {
  if (private_key.size() != 32) return std::nullopt;
  Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes_of(private_key), 32), &EVP_PKEY_free);
  if (!key) return std::nullopt;
  std::string out(32, '\0');
  // Goes in as the room available and comes back as the bytes written, which is why it is checked
  // again after the call.
  std::size_t length = out.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), bytes_of(out), &length) != 1 || length != 32) return std::nullopt;
  return out;
}

std::optional<std::string> x25519_shared_secret(std::string_view private_key, std::string_view peer_public) {
  if (private_key.size() != 32 || peer_public.size() != 32) return std::nullopt;
  Key mine(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes_of(private_key), 32), &EVP_PKEY_free);
  Key theirs(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes_of(peer_public), 32), &EVP_PKEY_free);
  // Both owners exist before this check, so if only one key could be made, it is still released.
  if (!mine || !theirs) return std::nullopt;
  KeyContext context(EVP_PKEY_CTX_new(mine.get(), nullptr), &EVP_PKEY_CTX_free);
  if (!context || EVP_PKEY_derive_init(context.get()) != 1) return std::nullopt;
  // The link takes the secret as it comes, an all-zero one included.
  if (EVP_PKEY_derive_set_peer_ex(context.get(), theirs.get(), 0) != 1) return std::nullopt;
  std::string out(32, '\0');
  std::size_t length = out.size();
  if (EVP_PKEY_derive(context.get(), bytes_of(out), &length) != 1 || length != 32) return std::nullopt;
  return out;
}

// The result is always 32 raw bytes, not hex.
std::string hmac_sha256(std::string_view key, std::string_view data) {
  std::string out(32, '\0');
  unsigned int length = 32;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes_of(data), data.size(), bytes_of(out), &length);
  return out;
}

// Returns the ciphertext followed by its tag, so 5 bytes of plaintext give 21. The caller supplies
// the nonce and must never use the same one twice with the same key, as that breaks both secrecy
// and the tag. No additional data is authenticated.
std::optional<std::string> chacha_seal(std::string_view key, std::string_view nonce, std::string_view plain) {
  // OpenSSL takes the length as an int, so anything above INT_MAX is refused before the cast
  // below.
  if (key.size() != 32 || nonce.size() != 12 || plain.size() > INT_MAX) return std::nullopt;
  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  std::string out(plain.size() + kTag, '\0');
  int length = 0, final_length = 0;
  // The order is needed: the cipher is chosen first without a key, then the nonce length is set,
  // and only then are key and nonce loaded. The tag can be fetched only after the final step. The
  // chain stops at the first failure, a null context included.
  bool ok = context && EVP_EncryptInit_ex(context.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr) == 1 &&
            EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytes_of(key), bytes_of(nonce)) == 1 &&
            EVP_EncryptUpdate(context.get(), bytes_of(out), &length, bytes_of(plain), static_cast<int>(plain.size())) ==
                1 &&
            EVP_EncryptFinal_ex(context.get(), bytes_of(out) + length, &final_length) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, kTag, bytes_of(out) + plain.size()) == 1;
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::string> chacha_open(std::string_view key, std::string_view nonce, std::string_view sealed) {
  // The shortest valid input is the tag alone, 16 bytes, which opens to an empty string; that is a
  // success and differs from no value.
  if (key.size() != 32 || nonce.size() != 12 || sealed.size() < kTag || sealed.size() > INT_MAX) return std::nullopt;
  std::string_view body = sealed.substr(0, sealed.size() - kTag);
  // Copied because the control call that sets the tag takes a writable pointer, while sealed is
  // read-only. For 21 sealed bytes, body is the first 5 and tag the last 16.
  std::string tag(sealed.substr(body.size()));
  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  std::string plain(body.size(), '\0');
  int length = 0, final_length = 0;
  // OpenSSL compares the tag in constant time in the final step.
  bool ok = context && EVP_DecryptInit_ex(context.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr) == 1 &&
            EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytes_of(key), bytes_of(nonce)) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, kTag, tag.data()) == 1 &&
            EVP_DecryptUpdate(context.get(), bytes_of(plain), &length, bytes_of(body), static_cast<int>(body.size())) ==
                1 &&
            EVP_DecryptFinal_ex(context.get(), bytes_of(plain) + length, &final_length) == 1;
  if (!ok) {
    // By the time the tag is found wrong, the update step has already written decrypted bytes
    // here. They are wiped so that unverified plaintext neither reaches the caller nor lingers in
    // freed memory.
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

}  // namespace bm::phone
