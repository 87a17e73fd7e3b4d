// libFuzzer target: the bytes of one connection to the phone port, read as the listener
// reads them and answered by the gate. The first byte sets how the bytes arrive: in
// pieces of 1 to 31 bytes, or as the socket gives them (0). However they arrive, the
// reader comes to the same request or the same refusal; a whole request has exactly its
// declared body; and the gate's reply is one well-formed HTTP answer whose length is
// its body's, with a JSON body unless it is sealed.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "phone/phone_gate.h"
#include "phone_host_setup.h"
#include "phone/phone_request_read.h"
#include "system/json.h"

namespace {

std::shared_ptr<bm::phone::PhoneHost> g_host;

using Outcome = std::expected<bool, std::string>;

// Feeds the bytes as receives of at most `piece` bytes, each no more than the reader asks for.
Outcome read_request(bm::phone::PhoneRequestReader& reader, std::string_view bytes, std::size_t piece) {
  for (;;) {
    std::size_t want = bm::phone::phone_request_wanted(reader, piece);
    if (want > 0 && bytes.empty()) return false;  // the sender stopped: still arriving
    Outcome got = bm::phone::take_phone_request_bytes(reader, bytes.substr(0, want));
    bytes.remove_prefix(std::min(want, bytes.size()));
    if (!got || *got) return got;
  }
}

void check_reply(const bm::phone::PhoneReply& reply) {
  std::string bytes = bm::phone::write_http_reply(reply);
  std::size_t end = bytes.find("\r\n\r\n");
  if (end == std::string::npos || !bytes.starts_with("HTTP/1.1 ")) std::abort();
  std::string_view head(bytes.data(), end + 2);
  std::size_t lines = 0;
  for (std::size_t at = 0; at < head.size(); ++lines) {
    std::size_t next = head.find("\r\n", at);
    std::string_view line = head.substr(at, next - at);
    if (line.find_first_of("\r\n") != std::string_view::npos) std::abort();
    at = next + 2;
  }
  if (lines != 5) std::abort();
  if (bytes.size() - end - 4 != reply.body.size()) std::abort();
  if (head.find("\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n") == std::string_view::npos)
    std::abort();
  if (reply.content_type == bm::phone::kJsonContentType && !bm::Json::accept(reply.body)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_host = bm::fuzz::open_fuzz_phone_host();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t piece = data[0] % 32 == 0 ? 4096 : data[0] % 32;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  bm::phone::PhoneRequestReader reader, whole_reader;
  Outcome outcome = read_request(reader, bytes, piece);
  Outcome whole = read_request(whole_reader, bytes, 4096);
  if (outcome.has_value() != whole.has_value()) std::abort();
  if (!outcome) {
    if (outcome.error() != whole.error()) std::abort();
    return 0;
  }
  if (*outcome != *whole) std::abort();
  if (!*outcome) return 0;
  const bm::phone::PhoneHttpRequest& request = reader.request;
  const bm::phone::PhoneHttpRequest& same = whole_reader.request;
  if (request.method != same.method || request.path != same.path || request.headers != same.headers ||
      request.body != same.body)
    std::abort();
  if (request.body.size() != reader.length) std::abort();

  bm::fuzz::forget_phone_requests(*g_host);
  check_reply(bm::phone::phone_server(*g_host, request.method, request.path, request.headers, request.body, false,
                                      "127.0.0.1"));
  return 0;
}
