// Byte-level decoders of incoming mail: charset labels to text, Base64,
// quoted-printable and percent escapes. Each one is pure and accepts any input;
// malformed input gives best-effort output.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace bm::mail {

// Trimmed, unquoted, cut at the first '*' (the RFC 2231 language tail) and ASCII lower case.
std::string normalize_charset_label(std::string_view label);
// The bytes as UTF-8 text under the charset the label names; undecodable bytes become
// U+FFFD, and text that is not valid UTF-8 is tried as EUC-KR before any lossy decoding.
std::string decode_charset(std::string_view bytes, std::string_view label);
// Lenient Base64 (white space, missing padding, stray characters, one dangling
// character); nothing when no Base64 character is present or it still cannot be read.
std::optional<std::string> decode_base64_body(std::string_view bytes);
// Quoted-printable; header mode is the Q encoding of encoded words ('_' is a space).
std::string decode_quoted_printable(std::string_view bytes, bool header_mode);

// Strict EUC-KR (the Unified Hangul Code superset); nothing on any malformed sequence.
std::optional<std::string> decode_euc_kr_strict(std::string_view bytes);

}  // namespace bm::mail
