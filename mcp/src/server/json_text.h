#pragma once
#include <array>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

#include "system/json.h"

namespace bm::mcp {

// Text towards standard output in pieces through a 4,096-byte buffer, so large
// answers are never built as one string.
class ChunkedOut {
 public:
  explicit ChunkedOut(std::ostream& out) : m_out(out) {}
  ~ChunkedOut() { flush(); }
  ChunkedOut(const ChunkedOut&) = delete;
  ChunkedOut& operator=(const ChunkedOut&) = delete;

  void append(std::string_view text);
  void push_back(char c) { append(std::string_view(&c, 1)); }
  // Hands what the buffer holds to the stream and flushes the stream.
  void flush();

 private:
  std::ostream& m_out;
  std::array<char, 4096> m_buffer;
  std::size_t m_used = 0;
};

// Appends the text as a JSON string: quotation mark and backslash escaped with a
// backslash, \n \r \t \b \f by their short escapes, other bytes below 0x20 as
// \u00xx in lower case, everything else (non-ASCII included) as it is.
template <typename Out>
void append_json_string(Out& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t plain = 0;  // start of the run not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(std::string_view(escape, sizeof escape));
      }
    }
  }
  out.append(text.substr(plain));
  out.push_back('"');
}

// Appends the value as compact JSON with the keys of every object, at every
// depth, in ascending byte order. False (with the output left partial) when a
// string or key is not UTF-8 text.
[[nodiscard]] bool write_json_sorted(const Json& value, std::string& out);

// The fixed line written when a response cannot be turned into text.
inline constexpr std::string_view kInternalErrorLine =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32603,"message":"Internal error"}})";

// The response as one compact line with sorted keys (no line end), or the fixed
// internal-error line when it cannot be written.
std::string json_response_line(const Json& response);

}  // namespace bm::mcp
