// The single entry of the phone endpoint: refuses browsers and foreign host names on the
// local network, answers hello unsealed, and hands sealed requests to the dispatch.
#pragma once
#include <string>
#include <string_view>

#include "phone/phone_device.h"
#include "phone/phone_host.h"
#include "phone/phone_reply.h"

namespace bm::phone {

// A local host name or address, with an optional port.
bool is_local_host(std::string_view host);

PhoneReply answer_hello(PhoneHost& host);
PhoneReply phone_server(PhoneHost& host, std::string_view method, std::string_view path, const PhoneHeaders& headers,
                        std::string_view body, bool via_relay, std::string_view source = {});

// The reply as HTTP/1.1 bytes: status line, four headers, blank line, body.
std::string write_http_reply(const PhoneReply& reply);

}  // namespace bm::phone
