// HKDF with SHA-256 (RFC 5869) through OpenSSL's key derivation, in its two steps so
// one extracted key can give several expanded ones.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace bm::system {

// The largest expansion HKDF-SHA256 allows: 255 blocks of 32 bytes.
inline constexpr std::size_t kHkdfSha256MaxLength = 255 * 32;

// The 32-byte pseudorandom key of the input keying material under the salt.
std::string hkdf_extract(std::string_view salt, std::string_view input);
// `length` bytes of output keying material; nothing past kHkdfSha256MaxLength, or for a
// key shorter than a digest, or when OpenSSL refuses.
std::optional<std::string> hkdf_expand(std::string_view prk, std::string_view info, std::size_t length);

}  // namespace bm::system
