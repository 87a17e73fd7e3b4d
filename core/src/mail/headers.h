// The header side of a message or MIME part: header map and body, structured values
// with parameters (RFC 2231 included), RFC 2047 encoded words, addresses and dates.
// All pure; none fails.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace bm::mail {

// Header name (trimmed, ASCII lower case) to its value; the first occurrence counts,
// except "to" and "cc", whose later lines are appended with ", ".
using HeaderMap = std::unordered_map<std::string, std::string>;
// Parameter name (trimmed, ASCII lower case) to its value (trimmed, unquoted).
using ParamMap = std::unordered_map<std::string, std::string>;

struct SplitEntity {
  HeaderMap headers;
  std::string_view body;  // a slice of the input
};

struct HeaderParams {
  std::string value;  // the main value, ASCII lower case
  ParamMap params;
};

struct MailAddress {
  std::string name;
  std::string address;
};

SplitEntity split_headers(std::string_view raw);
HeaderParams parse_header_params(std::string_view value);
// The parameter's decoded text: the RFC 2231 extended form, then continuations, then
// the plain form through the encoded-word decoder.
std::optional<std::string> header_param(const ParamMap& params, std::string_view name);
std::string decode_encoded_words(std::string_view value);
// Pure ASCII as it is (line breaks as blanks), anything else as one UTF-8 B word.
std::string encode_header_word(std::string_view value);
MailAddress split_address(std::string_view value);
// Keeps addresses out of SMTP command lines that could break them.
bool is_clean_address(std::string_view address);
// RFC 2822 (then RFC 3339) date-time as milliseconds since 1970-01-01 UTC.
std::optional<std::int64_t> parse_mail_date(std::string_view value);

}  // namespace bm::mail
