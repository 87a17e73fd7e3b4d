// The phone's mail: pages of the cached folders (with server searches, older mail and
// background refreshes on its behalf), one mail opened and read, and marks on a mail.
#pragma once
#include <cstdint>
#include <filesystem>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "mail/attachments.h"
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
// The canonical text of a raster picture type ("image/png", ...), parameters and case aside.
std::optional<std::string> raster_image_type(std::string_view content_type);
// The n-th (from 1) attachment of a cached mail, fetched from its server, or the answer
// that says why not.
std::expected<mail::FetchedFile, phone::PhoneReply> load_mail_attachment(const std::filesystem::path& data,
                                                                        std::int64_t id, std::uint64_t n);
// An attachment's description, with a text preview or the address of its picture.
phone::PhoneReply phone_mail_file(const std::filesystem::path& data, std::string_view device_id, std::int64_t id,
                                  std::uint64_t n);
// A picture attachment's own bytes.
phone::PhoneReply phone_mail_raw_image(const std::filesystem::path& data, std::string_view device_id,
                                       std::int64_t id, std::uint64_t n);
// A cached mail brought back at a chosen moment ("at", Unix seconds), by a reminder task.
phone::PhoneReply phone_mail_reminder(const std::filesystem::path& data, const phone::Device& device,
                                      std::int64_t id, std::string_view body);
phone::PhoneReply phone_mail_mark(const std::filesystem::path& data, std::string_view device_id, std::int64_t id,
                                  std::string_view body);

}  // namespace bm::app::phone_mail
