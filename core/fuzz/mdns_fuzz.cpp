// libFuzzer target: the multicast DNS responder. The first byte gives the length of a
// computer name taken from the input; the rest is a datagram from the network. The name
// becomes one label of at most 63 bytes without NULs, and whatever the datagram, the
// responder either stays silent or answers with one well-formed message: the question's
// id, four records, every name's labels within bounds, every record's data inside it.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "phone/phone_mdns.h"
#include "system/text.h"

namespace {

unsigned u16(std::string_view m, std::size_t at) {
  return static_cast<unsigned char>(m[at]) * 256u + static_cast<unsigned char>(m[at + 1]);
}

// The end of the uncompressed name at `at` (the answer never compresses); aborts when
// a label runs past the message or past 63 bytes.
std::size_t name_end(std::string_view m, std::size_t at) {
  std::size_t total = 0;
  for (;;) {
    if (at >= m.size()) std::abort();
    std::size_t length = static_cast<unsigned char>(m[at]);
    if (length == 0) return at + 1;
    if (length > 63 || at + 1 + length > m.size()) std::abort();
    total += length + 1;
    if (total > 255) std::abort();
    at += 1 + length;
  }
}

void check_answer(std::string_view m, std::string_view query) {
  if (m.size() < 12 || m.substr(0, 2) != query.substr(0, 2)) std::abort();
  if (u16(m, 2) != 0x8400 || u16(m, 4) != 0 || u16(m, 6) != 4 || u16(m, 8) != 0 || u16(m, 10) != 0) std::abort();
  std::size_t at = 12;
  for (unsigned type : {12u, 33u, 16u, 1u}) {
    at = name_end(m, at);
    if (at + 10 > m.size() || u16(m, at) != type) std::abort();
    std::size_t length = u16(m, at + 8);
    at += 10;
    if (at + length > m.size()) std::abort();
    std::string_view data = m.substr(at, length);
    if (type == 12 && name_end(data, 0) != length) std::abort();
    if (type == 33 && (length < 7 || name_end(data, 6) != length)) std::abort();
    if (type == 1 && length != 4) std::abort();
    at += length;
  }
  if (at != m.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string_view computer = input.substr(0, data[0]);
  std::string_view datagram = input.substr(computer.size());
  std::string instance = bm::phone::mdns_instance_name(computer);
  if (instance.size() > 63 || instance.find('\0') != std::string::npos) std::abort();
  if (bm::system::is_valid_utf8(computer) && !bm::system::is_valid_utf8(instance)) std::abort();
  // The responder is never started without a name.
  if (instance.empty()) instance = "Computer";
  auto answer = bm::phone::answer_mdns_query(datagram, instance, 7386, {192, 168, 1, 20});
  if (answer) check_answer(*answer, datagram);
  return 0;
}
