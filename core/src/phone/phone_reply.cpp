#include "phone/phone_reply.h"

namespace bm::phone {

PhoneReply json_reply(std::uint16_t status, const Json& value) {
  PhoneReply reply;
  reply.status = status;
  reply.content_type = std::string(kJsonContentType);
  reply.body.reserve(128);
  try {
    reply.body = value.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    // Text that is not UTF-8 cannot be written as JSON.
    reply.body = "{}";
  }
  return reply;
}

PhoneReply json_error_reply(std::uint16_t status, std::string_view message) {
  Json body = Json::object();
  body["error"] = std::string(message);
  return json_reply(status, body);
}

}  // namespace bm::phone
