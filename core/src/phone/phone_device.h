// Which signed-in phone a request comes from, by its bearer token.
#pragma once
#include <map>
#include <optional>
#include <string>

#include "phone/phone_account.h"
#include "phone/phone_host.h"
#include "phone/phone_reply.h"

namespace bm::phone {

using PhoneHeaders = std::map<std::string, std::string>;

// The token of "Bearer <token>" (exact scheme, one blank), trimmed; empty otherwise.
std::string bearer_token(const PhoneHeaders& headers);

// A copy of the device whose token the request carries and whose account is still
// linked; otherwise nothing, with the reply set to 401 "Sign in again.".
std::optional<Device> require_device(PhoneReply& reply, PhoneHost& host, const PhoneHeaders& headers, bool via_relay);

}  // namespace bm::phone
