// libFuzzer target: the sealed phone exchange. The first byte chooses the way in: bit 0
// set, the rest is the body of POST /mobile/v2/sealed exactly as it arrived (short,
// forged or tampered); clear, the rest is the inner request's text, sealed to the
// computer's key as a phone seals it, so the opening, the admission (clock, nonce,
// bearer token of the paired phone) and the operations see it. Bit 1 marks the request
// as come through the relay. Whatever the bytes, the dispatch answers either with a
// JSON error or with a sealed answer that opens under the exchange's answer key to a
// JSON object of status, type, body and screens.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "phone/phone_crypto.h"
#include "phone/phone_sealed.h"
#include "phone_host_setup.h"
#include "system/base64.h"
#include "system/hkdf.h"
#include "system/json.h"

namespace {

std::shared_ptr<bm::phone::PhoneHost> g_host;
std::string g_phone_public;
std::string g_request_key;
std::string g_answer_key;

// The phone's side of the exchange, with a fixed key of its own.
void derive_keys() {
  std::string phone_private(32, '\x5a');
  auto computer_public = bm::phone::x25519_public_key(g_host->computer_key);
  auto phone_public = bm::phone::x25519_public_key(phone_private);
  if (!computer_public || !phone_public) std::abort();
  auto shared = bm::phone::x25519_shared_secret(phone_private, *computer_public);
  if (!shared) std::abort();
  g_phone_public = *phone_public;
  std::string prk = bm::system::hkdf_extract(g_phone_public + *computer_public, *shared);
  auto request_key = bm::system::hkdf_expand(prk, "brindlemor mobile v2 request", 32);
  auto answer_key = bm::system::hkdf_expand(prk, "brindlemor mobile v2 reply", 32);
  if (!request_key || !answer_key) std::abort();
  g_request_key = *request_key;
  g_answer_key = *answer_key;
}

void check_sealed_answer(const bm::phone::PhoneReply& reply) {
  if (reply.body.size() < 28) std::abort();
  auto plain = bm::phone::chacha_open(g_answer_key, reply.body.substr(0, 12), reply.body.substr(12));
  if (!plain) std::abort();
  bm::Json inner = bm::Json::parse(*plain, nullptr, false);
  if (!inner.is_object() || !inner["status"].is_number_integer() || !inner["type"].is_string() ||
      !inner["body"].is_string() || !inner["screens"].is_string())
    std::abort();
  if (!bm::system::base64_decode(inner["body"].get<std::string>())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_host = bm::fuzz::open_fuzz_phone_host();
  derive_keys();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  unsigned flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string body;
  if (flags & 1) {
    body = std::string(rest);
  } else {
    std::string nonce(12, '\0');
    auto sealed = bm::phone::chacha_seal(g_request_key, nonce, rest);
    if (!sealed) std::abort();
    body = g_phone_public + nonce + *sealed;
  }
  bm::fuzz::forget_phone_requests(*g_host);
  bm::phone::PhoneReply reply = bm::phone::phone_dispatch(*g_host, body, (flags & 2) != 0, "127.0.0.1");
  if (reply.status == 200 && reply.content_type == "application/octet-stream") {
    // Only a request sealed to this computer's key is answered sealed.
    if (flags & 1 && !body.starts_with(g_phone_public)) std::abort();
    check_sealed_answer(reply);
  } else {
    bm::Json error = bm::Json::parse(reply.body, nullptr, false);
    if (!error.is_object() || !error["error"].is_string()) std::abort();
  }
  return 0;
}
