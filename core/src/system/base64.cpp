/*
 * Converts between raw bytes and Base64 text in the standard and URL-safe alphabets. The standard
 * pair wraps OpenSSL's block coder with the length, alphabet and padding checks that coder leaves
 * out. URL-safe encoding is the standard encoding with two characters swapped and the padding
 * dropped, and lenient decoding turns that around and reuses base64_decode. Strict decoding shares
 * none of this and collects the bits itself. Refused text gives nullopt, not the bytes read so
 * far.
 */
#include "system/base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace bm::system {

std::string base64_encode(std::string_view bytes) {
  // Four characters for each started group of three bytes: 4 bytes need 4 * (6 / 3) = 8.
  // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  if (bytes.empty()) return out;
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(std::max(n, 0)));
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::string();
  auto is_alphabet = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  };
  std::size_t padding = 0;
  // The text holds at least four characters here, so size() - 2 stays in range.
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  // EVP_DecodeBlock skips white space around the text, so it must be refused here. An "=" before
  // the counted padding fails too, as in "A===".
  for (std::size_t i = 0; i < text.size() - padding; ++i)
    if (!is_alphabet(text[i])) return std::nullopt;
  // "QQ==" gets room for 3 bytes and the coder reports 3; taking off the padding of 2 leaves the
  // single byte "A".
  std::string out(3 * (text.size() / 4), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // The block coder counts the padding as zero bytes.
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

std::string base64url_encode(std::string_view bytes) {
  std::string text = base64_encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  return text;
}

namespace {

// A length of 4n + 1 is still refused: "A" becomes "A===", whose first "=" base64_decode does not
// accept.
std::optional<std::string> lenient_base64url(std::string_view text) {
  std::string standard(text);
  for (char& c : standard) {
    if (c == '-')
      c = '+';
    else if (c == '_')
      c = '/';
  }
  while (standard.size() % 4 != 0) standard += '=';
  return base64_decode(standard);
}

int url_sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

std::optional<std::string> strict_base64url(std::string_view text) {
  // One character left over carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    int value = url_sextet(c);
    if (value < 0) return std::nullopt;
    // Bits already written are not cleared; they shift out at the top of the unsigned buffer, and
    // only the low `bits` bits still count.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  // "QQ" leaves four zero bits and reads as "A"; "QR" would give the same byte but leaves 0001, so
  // it is refused.
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> base64url_decode(std::string_view text, Base64urlRead read) {
  return read == Base64urlRead::strict ? strict_base64url(text) : lenient_base64url(text);
}

}  // namespace bm::system
