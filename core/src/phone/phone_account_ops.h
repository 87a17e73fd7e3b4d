// The sealed operations on the phone host's own account data: challenge, sign-out,
// the account overview and dismissed tutorials.
#pragma once
#include <string_view>

#include "phone/phone_account.h"
#include "phone/phone_host.h"
#include "phone/phone_reply.h"

namespace bm::phone {

PhoneReply phone_challenge(PhoneHost& host);
PhoneReply phone_sign_out(PhoneHost& host, const Device& device);
PhoneReply phone_me(PhoneHost& host, const Device& device);
PhoneReply phone_tutorials(PhoneHost& host, const Device& device, std::string_view body);

}  // namespace bm::phone
