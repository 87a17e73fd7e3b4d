// How the phone listener reads one request as its bytes arrive: the head up to its blank
// line (at most 16 KiB with it), then exactly Content-Length bytes of body.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "phone/phone_device.h"

namespace bm::phone {

inline constexpr std::size_t kPhoneHeadLimit = 16384;
inline constexpr std::uint64_t kPhoneBodyLimit = 196608;

struct PhoneHttpRequest {
  std::string method, path;  // the method upper-cased, the path without its query
  PhoneHeaders headers;      // names lower-cased
  std::string body;
  std::string source;  // the sender's address
};

// One request still arriving.
struct PhoneRequestReader {
  std::string bytes;  // the head so far
  std::size_t head_end = std::string::npos;
  std::uint64_t length = 0;
  PhoneHttpRequest request;
};

// How many bytes the next receive may take, at most `room`: none past the body's end.
std::size_t phone_request_wanted(const PhoneRequestReader& reader, std::size_t room);
// Takes the bytes of one receive: true when the request is whole, an error text when it
// can never be ("body of N bytes" for a body over the limit).
std::expected<bool, std::string> take_phone_request_bytes(PhoneRequestReader& reader, std::string_view got);

}  // namespace bm::phone
