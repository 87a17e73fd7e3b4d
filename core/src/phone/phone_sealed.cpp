/*
 * Opens an encrypted phone request, decides whether it may run, runs it and encrypts the answer.
 * phone_dispatch drives the path: open_sealed_request derives two keys from one X25519 exchange
 * and decrypts the body, admit_request checks rate, clock and replay, run_phone_operation picks
 * the handler, and seal_answer encrypts under the second key. A handler must not run before the
 * replay check has accepted the nonce. Refusals from opening and admission go out unsealed, while
 * those from a handler travel inside the sealed answer.
 */
#include "phone/phone_sealed.h"
#include "phone/phone_push.h"

#include <fmt/format.h>

#include <cmath>
#include <optional>

#include "phone/phone_account_ops.h"
#include "phone/phone_crypto.h"
#include "phone/phone_hooks.h"
#include "phone/phone_push.h"
#include "phone/phone_screens.h"
#include "phone/phone_uploads.h"
#include "phone/phone_sign_in.h"
#include "phone/phone_text.h"
#include "system/hkdf.h"
#include "system/base64.h"
#include "system/hash.h"
#include "system/log.h"
#include "vault/tokens.h"

namespace bm::phone {

namespace {

// The two HKDF labels give each direction its own key from the same secret. The phone must use the
// same bytes, so a change here cuts off phones that have the old ones.
constexpr std::string_view kRequestInfo = "brindlemor mobile v2 request";
constexpr std::string_view kAnswerInfo = "brindlemor mobile v2 reply";

std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Nothing is returned for text that is not JSON or a body that is not base64. JSON that is not an
// object gives an empty request instead, whose time of 0 then fails the clock check in
// admit_request.
std::optional<InnerRequest> read_inner(std::string_view plain) {
  auto value = parse_json(plain);
  if (!value) return std::nullopt;
  InnerRequest request;
  if (!value->is_object()) return request;
  auto text = [&](const char* key) {
    auto it = value->find(key);
    return it != value->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  request.method = text("method");
  request.path = text("path");
  request.nonce = text("nonce");
  if (auto it = value->find("headers"); it != value->end() && it->is_object())
    for (auto& [name, header] : it->items())
      if (header.is_string()) request.headers[lower_ascii(name)] = header.get<std::string>();
  if (auto it = value->find("body"); it != value->end() && it->is_string()) {
    auto bytes = system::base64_decode(it->get_ref<const std::string&>());
    if (!bytes) return std::nullopt;
    request.body = std::move(*bytes);
  }
  if (auto it = value->find("time"); it != value->end() && it->is_number()) request.time = it->get<double>();
  // For a path of "/uploads/abc?part=2" the operation becomes "uploads/abc". Without a "?", find
  // gives npos and substr keeps the whole path.
  std::string_view operation = request.path;
  operation = operation.substr(0, operation.find('?'));
  while (operation.starts_with('/')) operation.remove_prefix(1);
  request.operation = std::string(operation);
  return request;
}

}  // namespace

std::optional<OpenedRequest> open_sealed_request(const PhoneHost& host, std::string_view body) {
  // 60 is the smallest possible layout: a 32-byte public key, a 12-byte nonce and the 16-byte tag
  // of an empty text. The check also keeps the substr calls below in range.
  if (body.size() < 60) return std::nullopt;
  std::string_view phone_public = body.substr(0, 32);
  std::string_view nonce = body.substr(32, 12);
  std::string_view sealed = body.substr(44);
  // Recomputed for every request: the key pair is never cached apart from the key.
  auto computer_public = x25519_public_key(host.computer_key);
  auto shared = x25519_shared_secret(host.computer_key, phone_public);
  if (!computer_public || !shared) return std::nullopt;
  // Both public keys go into the salt, phone first, so the derived keys are bound to this pair.
  // The phone must join them in the same order or it derives other keys.
  std::string salt = std::string(phone_public) + *computer_public;
  std::string prk = system::hkdf_extract(salt, *shared);
  auto request_key = system::hkdf_expand(prk, kRequestInfo, 32);
  auto answer_key = system::hkdf_expand(prk, kAnswerInfo, 32);
  if (!request_key || !answer_key) return std::nullopt;
  auto plain = chacha_open(*request_key, nonce, sealed);
  if (!plain) return std::nullopt;
  auto request = read_inner(*plain);
  if (!request) return std::nullopt;
  return OpenedRequest{std::move(*request), std::move(*answer_key)};
}

std::optional<std::string> seal_answer(std::string_view answer_key, const PhoneReply& reply, std::string_view screens) {
  Json inner = Json::object();
  inner["status"] = reply.status;
  inner["type"] = reply.content_type;
  // Base64 keeps binary bodies valid inside JSON, which the strict dump below requires. The
  // content type and build id go in as they are, so bytes there that are not UTF-8 make dump
  // throw.
  inner["body"] = system::base64_encode(reply.body);
  inner["screens"] = std::string(screens);
  std::string text;
  try {
    text = inner.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception& error) {
    system::log_line("mobile", fmt::format("could not seal an answer: {}", error.what()));
    return std::nullopt;
  }
  // A phone that reuses its key pair gets the same answer key again, so each answer needs a fresh
  // nonce; repeating one under the same key would break the cipher.
  std::string nonce = vault::random_bytes(12);
  auto sealed = chacha_seal(answer_key, nonce, text);
  if (!sealed) {
    system::log_line("mobile", "could not seal an answer: seal failed");
    return std::nullopt;
  }
  return nonce + *sealed;
}

std::optional<PhoneReply> admit_request(PhoneHost& host, const InnerRequest& request, std::string_view source) {
  bool sign_in_step =
      request.method == "POST" && (request.operation == "challenge" || request.operation == "sign-in");
  // The attempt log has its own lock, taken before the state lock and never inside it.
  if (sign_in_step && !allow_sign_in_attempt(request.operation, source, std::chrono::steady_clock::now())) {
    system::log_line("mobile", fmt::format("rate-limited unauthenticated {} request", request.operation));
    return json_error_reply(429, "Too many sign-in requests. Try again in a minute.");
  }
  std::string hash;
  if (!sign_in_step) {
    std::string token = bearer_token(request.headers);
    if (!token.empty()) hash = system::sha256_hex(token);
  }
  auto guard = lock_phone_state(host);
  std::int64_t now = host.now();
  // A request stamped 1000 is taken while the computer's clock reads 880 to 1120. NaN needs its
  // own test because comparing it with 120 is false and would let it through.
  if (std::fabs(static_cast<double>(now) - request.time) > 120.0 || std::isnan(request.time))
    return json_error_reply(400, "The request is too old; check the clocks of the phone and the computer.");
  if (request.nonce.size() > 64) return json_error_reply(409, "The request was already received.");
  bool authenticated = false;
  if (!hash.empty()) {
    const Device* found = nullptr;
    for (const Device& device : host.account.devices)
      if (same_secret(device.tokenHash, hash) && found == nullptr) found = &device;
    // A device counts only while its identity is still in the account. An unknown token is not
    // refused here: the request is kept with the unauthenticated ones, and require_device decides
    // on it later.
    if (found != nullptr)
      for (const Identity& identity : host.account.identities)
        if (identity_key(identity) == found->identity) authenticated = true;
  }
  // Signed-in phones share one guard and other senders get theirs by source, so a flood of
  // unsigned requests does not fill the guard that signed-in phones rely on.
  ReplayGuard* guard_of_source = authenticated ? &host.authenticated_guard : unauthenticated_guard_of(host, source, now);
  if (!guard_of_source) {
    system::log_line("mobile", "refused a sealed unauthenticated request: too many senders are kept against replay");
    return json_error_reply(429, "Too many requests. Try again shortly.");
  }
  ReplayGuard& replay = *guard_of_source;
  switch (check_replay(replay, request.nonce, now)) {
    case ReplayCheck::replayed:
      return json_error_reply(409, "The request was already received.");
    case ReplayCheck::full:
      system::log_line("mobile",
                       fmt::format("refused a sealed {} request: {} recent requests are already kept against replay",
                                   authenticated ? "authenticated" : "unauthenticated", replay.capacity));
      return json_error_reply(429, "Too many requests. Try again shortly.");
    case ReplayCheck::accepted:
      if (authenticated) keep_replay_guard(host);
      break;
  }
  return std::nullopt;
}

PhoneReply run_phone_operation(PhoneHost& host, const InnerRequest& request, bool via_relay) {
  const std::string& op = request.operation;
  if (request.method == "POST" && op == "sign-in") return phone_sign_in(host, request.body);
  if (request.method == "POST" && op == "challenge") return phone_challenge(host);
  PhoneReply refusal;
  // Sign-in and challenge are handled above this line because the phone has no device token yet;
  // the operations below need one.
  auto device = require_device(refusal, host, request.headers, via_relay);
  if (!device) return refusal;
  if (request.method == "POST" && op == "sign-out") return phone_sign_out(host, *device);
  if (request.method == "POST" && op == "tutorials") return phone_tutorials(host, *device, request.body);
  if (request.method == "GET" && op == "me") return phone_me(host, *device);
  if (request.method == "POST" && op == "push") {
    auto guard = lock_phone_state(host);
    return register_push(*device, host.account, host.phone_folder, request.body);
  }
  if (request.method == "POST" && op == "uploads") return start_upload(host, *device, request.body);
  std::string_view name = op;
  // The part after "uploads/" (8 characters) counts as an id only when it has no further slash:
  // "uploads/abc" gives "abc", while "uploads/abc/x" gives nothing and falls through to the
  // handlers below.
  auto upload_id = [&]() -> std::optional<std::string_view> {
    if (!name.starts_with("uploads/")) return std::nullopt;
    std::string_view id = name.substr(8);
    if (id.find('/') != std::string_view::npos) return std::nullopt;
    return id;
  }();
  if (request.method == "POST" && upload_id)
    return upload_piece(host, *device, request.path, *upload_id, request.body);
  if (request.method == "GET" && op == "bundle/manifest") return screens_manifest(host, *device);
  if (request.method == "GET" && name.starts_with("bundle/files/")) return screen_file(host, name.substr(13));
  if (request.method == "GET" && upload_id) return preview_upload(host, *device, *upload_id);
  std::string target = request.path;
  target.erase(0, target.find_first_not_of('/'));
  PhoneDataRequest handed{host.phone_folder, host.computer_name, *device,       host.uploads_folder,
                          request.method,    std::move(target),  request.headers, request.body};
  // Only this spelling reaches the uploads the phone sent ahead; any other goes to the
  // phone tools, which have no upload store.
  if (request.method == "POST" && (request.path == "hq/order" || request.path == "/hq/order"))
    if (auto orders = hq_order_handler()) return orders(handed);
  // The tools may decline by returning nothing, and the request then goes on to the data handler,
  // whose answer is final.
  if (auto tools = phone_tool_handler())
    if (auto answered = tools(handed)) return *answered;
  if (auto data = phone_data_handler()) return data(handed);
  return json_error_reply(404, "Not found.");
}

PhoneReply phone_dispatch(PhoneHost& host, std::string_view body, bool via_relay, std::string_view source) {
  auto opened = open_sealed_request(host, body);
  // Without an opened request there is no answer key, so this refusal can go only in the clear.
  if (!opened) {
    system::log_line("mobile", fmt::format("refused a sealed request ({} bytes): unreadable", body.size()));
    return json_error_reply(400, "The request could not be opened.");
  }
  if (auto refusal = admit_request(host, opened->request, source)) return *refusal;
  PhoneReply reply = run_phone_operation(host, opened->request, via_relay);
  auto sealed = seal_answer(opened->answer_key, reply, load_phone_screens(host)->build);
  if (!sealed) return json_error_reply(500, "The answer could not be sealed.");
  PhoneReply out;
  // The outer status is 200 even when the operation refused; the phone finds the real status
  // inside the sealed text.
  out.status = 200;
  out.content_type = "application/octet-stream";
  out.body = std::move(*sealed);
  return out;
}

}  // namespace bm::phone
