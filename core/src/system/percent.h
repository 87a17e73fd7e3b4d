// Percent coding (RFC 3986 section 2.1): a byte written as "%" and two upper-case
// hexadecimal digits. Which bytes stay as they are is each caller's to say, because its
// peer fixes it (a query value, a path segment, a trash record, a folder another tool
// named), so the kept set is always passed in.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace bm::system {

class PercentKept {
 public:
  // The ASCII letters and digits, and the bytes of `extra`.
  static constexpr PercentKept alphanumeric_and(std::string_view extra) {
    PercentKept kept;
    for (int c = 0; c < 256; ++c)
      kept.m_kept[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    for (char c : extra) kept.m_kept[static_cast<unsigned char>(c)] = true;
    return kept;
  }
  // The printable ASCII bytes (0x20 to 0x7E) except those of `encoded`.
  static constexpr PercentKept printable_except(std::string_view encoded) {
    PercentKept kept;
    for (int c = 0; c < 256; ++c) kept.m_kept[c] = c >= 0x20 && c <= 0x7E;
    for (char c : encoded) kept.m_kept[static_cast<unsigned char>(c)] = false;
    return kept;
  }
  constexpr bool keeps(unsigned char c) const { return m_kept[c]; }

 private:
  std::array<bool, 256> m_kept{};
};

// RFC 3986's unreserved characters: letters, digits and "-", ".", "_", "~".
inline constexpr PercentKept kUnreservedBytes = PercentKept::alphanumeric_and("-._~");
// What application/x-www-form-urlencoded keeps: letters, digits and "*", "-", ".", "_".
inline constexpr PercentKept kFormBytes = PercentKept::alphanumeric_and("*-._");

enum class PercentSpace { encoded, plus };

// Every byte the set does not keep as "%XX"; with PercentSpace::plus a blank is "+"
// (the form encoding), otherwise "%20".
std::string percent_encode(std::string_view bytes, const PercentKept& kept, PercentSpace space = PercentSpace::encoded);

struct PercentDecoding {
  // "+" is a blank (form decoding); otherwise it stays "+".
  bool plus_is_blank = false;
  // "%+F" reads as the byte 0x0F, as a reader of signed hexadecimal numbers takes it.
  bool signed_escapes = false;
};

// "%" and two hexadecimal digits (either case) become their byte; a "%" without them
// stays as it is. The result is bytes, not checked as UTF-8.
std::string percent_decode(std::string_view text, PercentDecoding decoding = {});
// The same, but nothing when a "%" lacks its two hexadecimal digits.
std::optional<std::string> percent_decode_strict(std::string_view text, PercentDecoding decoding = {});

}  // namespace bm::system
