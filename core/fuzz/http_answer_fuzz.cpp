// libFuzzer target: one HTTP answer, as read up to the server's close, through the
// answer reader, and its body through the chunk decoder. Neither crashes; a decoded body
// is never longer than the bytes it came from, and an unchunked answer's body is the
// bytes after its blank line, untouched.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "system/http_request.h"
#include "system/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string decoded = bm::system::decode_chunked_body(input);
  if (decoded.size() > input.size()) std::abort();
  auto answer = bm::system::parse_http_answer(input);
  std::size_t end = input.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    if (answer) std::abort();
    return 0;
  }
  if (!answer) return 0;
  std::string_view raw = input.substr(end + 4);
  if (answer->body.size() > raw.size()) std::abort();
  std::string head = bm::system::to_lower_ascii(input.substr(0, end));
  if (head.find("chunked") == std::string::npos && answer->body != raw) std::abort();
  return 0;
}
