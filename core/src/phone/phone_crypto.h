// The primitives of the sealed phone link, all from OpenSSL: X25519, HMAC-SHA256 and
// ChaCha20-Poly1305 with empty associated data (HKDF is system/hkdf.h).
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace bm::phone {

// The X25519 public key of a 32-byte private key (clamped as X25519 prescribes).
std::optional<std::string> x25519_public_key(std::string_view private_key);
std::optional<std::string> x25519_shared_secret(std::string_view private_key, std::string_view peer_public);
std::string hmac_sha256(std::string_view key, std::string_view data);
// nonce (12) and key (32); ciphertext followed by the 16-byte tag.
std::optional<std::string> chacha_seal(std::string_view key, std::string_view nonce, std::string_view plain);
// The tag is checked before any opened byte is given out.
std::optional<std::string> chacha_open(std::string_view key, std::string_view nonce, std::string_view sealed);

}  // namespace bm::phone
