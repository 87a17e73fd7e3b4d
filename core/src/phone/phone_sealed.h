// The sealed exchange of every phone operation but hello: the phone seals its request to
// the computer's key, the computer opens it, admits it, runs it and seals the answer.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "phone/phone_device.h"
#include "phone/phone_host.h"
#include "phone/phone_reply.h"

namespace bm::phone {

struct InnerRequest {
  std::string method;
  std::string path;       // as sent, query included
  std::string operation;  // the path before "?", leading "/" removed
  PhoneHeaders headers;
  std::string body;
  double time = 0;
  std::string nonce;
};

struct OpenedRequest {
  InnerRequest request;
  std::string answer_key;
};

// Nothing when the body is short, its tag is wrong, or its text is not a readable request.
std::optional<OpenedRequest> open_sealed_request(const PhoneHost& host, std::string_view body);
// The answer sealed under the answer key: nonce, ciphertext, tag.
std::optional<std::string> seal_answer(std::string_view answer_key, const PhoneReply& reply, std::string_view screens);
// Nothing when the request may run; else its unsealed refusal.
// `source` is where the request came from (the sender's address, or "relay"): sign-in
// attempts and unsigned requests are counted per source, so one sender cannot block pairing.
std::optional<PhoneReply> admit_request(PhoneHost& host, const InnerRequest& request, std::string_view source = {});
// Runs one operation of an admitted request; the reply is sealed by the caller.
PhoneReply run_phone_operation(PhoneHost& host, const InnerRequest& request, bool via_relay);
// The whole exchange: open, admit, run, seal.
PhoneReply phone_dispatch(PhoneHost& host, std::string_view body, bool via_relay, std::string_view source = {});

}  // namespace bm::phone
