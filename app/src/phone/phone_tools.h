// The phone tools: the actions and views a paired phone asks of the desktop, matched by
// method and path before the phone data feeds get what they decline.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "phone/phone_account.h"
#include "phone/phone_reply.h"
#include "system/json.h"

namespace bm::app::phone_tools {

// An empty body is {}; a JSON object is itself, keys in document order; anything else none.
std::optional<Json> body_object(std::string_view body);
// Percent-decoded as the value of a one-pair form: "+" stays, an unencoded "&" ends it,
// bytes that are not UTF-8 become U+FFFD.
std::string decode_path_segment(std::string_view segment);
phone::PhoneReply no_such_mail_reply();
// "phone '<first 60 characters of the name>'".
std::string phone_change_author(std::string_view device_name);

// An optional sign then digits only, within 64 bits.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);
// An optional "+" then digits only, within 64 bits.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

// The request as the phone server hands it over; no reply when no route takes it.
std::optional<phone::PhoneReply> dispatch_phone_tool(const std::filesystem::path& source,
                                                     const std::string& computer_name, const phone::Device& device,
                                                     const std::string& method, std::string_view path,
                                                     std::string_view body);

// A picture file brought into the commander's picture store: its kept name, or why not.
std::expected<std::string, std::string> stage_hq_picture_file(const std::filesystem::path& data,
                                                              const std::filesystem::path& file);
// An order in plain words with up to six photos the phone uploaded first; without an
// upload folder, photos cannot be found and the order is refused.
phone::PhoneReply phone_hq_order(const std::filesystem::path& data, const phone::Device& device, std::string_view body,
                                 const std::optional<std::filesystem::path>& uploads);
// Everything the headquarters screen shows, with the unread answers and the attention lists.
phone::PhoneReply phone_hq_snapshot(const std::filesystem::path& data, const std::string& computer_name);
phone::PhoneReply phone_hq_history(const std::filesystem::path& data, const std::optional<std::string>& before,
                                   const std::optional<std::string>& limit);
phone::PhoneReply phone_forget_hq_memory(const std::filesystem::path& data, const phone::Device& device,
                                         std::string_view id);
phone::PhoneReply phone_hq_picture(const std::filesystem::path& data, const phone::Device& device,
                                   std::string_view name);

// Hands the phone server the tool routes and its own hq/order with photos; once per process.
void install_phone_tools();

}  // namespace bm::app::phone_tools
