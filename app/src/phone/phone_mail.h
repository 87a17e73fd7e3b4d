// The phone's mail: pages of the cached folders (with server searches, older mail and
// background refreshes on its behalf), one mail opened and read, and marks on a mail.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "phone/phone_account.h"
#include "phone/phone_reply.h"

namespace bm::app::phone_mail {

// The one error answer of the phone's mail requests: 423 while the key store is locked,
// else 400 with a sentence; the error text itself only reaches the log.
phone::PhoneReply mail_error_reply(std::string_view device_id, std::string_view what, std::string_view error);

phone::PhoneReply phone_mail_list(const std::filesystem::path& data, std::string_view device_id,
                                  const std::map<std::string, std::string>& query);
phone::PhoneReply phone_mail_read(const std::filesystem::path& data, std::string_view device_id, std::int64_t id);
// A mail written on the phone, new or a reply, from the account the phone named, the
// answered mail's, the one that last heard from the first recipient, or the first.
phone::PhoneReply phone_send_mail(const std::filesystem::path& data, const phone::Device& device,
                                  std::string_view body);
// A hub issue of the chosen project (the first when none is named) made from a mail.
phone::PhoneReply phone_mail_to_issue(const std::filesystem::path& data, const phone::Device& device, std::int64_t id,
                                      std::string_view body);
phone::PhoneReply phone_mail_mark(const std::filesystem::path& data, std::string_view device_id, std::int64_t id,
                                  std::string_view body);

}  // namespace bm::app::phone_mail
