/*
 * Routes the phone's mail, customer and headquarters requests to their handlers and holds the
 * headquarters handlers itself. dispatch_phone_tool splits the target into decoded segments and
 * query values, matches them together with the method, and returns nullopt for what it does not
 * take. install_phone_tools registers it, along with a separate handler for headquarters orders
 * that also gets the uploads folder. Numbers in paths and queries go through two strict decimal
 * parsers, so malformed or overflowing ones are turned down or replaced by a default.
 */
#include "phone/phone_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "bot/hq/hq_intake.h"
#include "bot/hq/hq_memory.h"
#include "bot/hq/hq_order.h"
#include "bot/hq/hq_overview.h"
#include "bot/hq/hq_status.h"
#include "bot/hq_images.h"
#include "commands/projects.h"
#include "mail/attachment_types.h"
#include "phone/phone_crm.h"
#include "phone/phone_hooks.h"
#include "phone/phone_mail.h"
#include "phone/phone_uploads.h"
#include "system/language.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"
#include "system/time.h"
#include "system/url.h"

namespace bm::app::phone_tools {

namespace fs = std::filesystem;
using phone::Device;
using phone::json_error_reply;
using phone::json_reply;
using phone::PhoneReply;

namespace {

constexpr std::size_t kDefaultHistory = 40;
constexpr std::size_t kMostHistory = 200;

// A request target taken apart. segments holds at least one entry, which may be empty, so its
// first element can be read without a check.
struct Decoded {
  std::vector<std::string> segments;
  std::map<std::string, std::string> query;

  std::optional<std::string> value(const std::string& key) const {
    auto it = query.find(key);
    if (it == query.end()) return std::nullopt;
    return it->second;
  }
};

// "/hq/history?limit=10" gives the segments "hq" and "history" and limit=10. Leading slashes are
// dropped but a trailing one adds an empty segment, so "hq/" has two segments and does not match
// the route for "hq".
Decoded decode(std::string_view path) {
  Decoded out;
  std::size_t mark = path.find('?');
  if (mark != std::string_view::npos) {
    // A repeated key keeps its last value.
    for (auto& [key, value] : system::parse_form_urlencoded(path.substr(mark + 1))) out.query[key] = value;
    path = path.substr(0, mark);
  }
  while (path.starts_with('/')) path.remove_prefix(1);
  for (std::size_t start = 0;;) {
    std::size_t slash = path.find('/', start);
    // Each segment is decoded after the split, so an encoded slash (%2F) stays inside its segment
    // and does not start a new one.
    out.segments.push_back(
        decode_path_segment(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start)));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// order_json returns text, which is parsed again so that the reply carries an object and not a
// quoted string.
std::optional<Json> order_value(const bot::Order& order) {
  auto parsed = parse_json(bot::order_json(order));
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

Json memory_value(const std::vector<bot::Memo>& memos) { return bot::memo_list_json(memos); }

// The briefing's four attention lists, in the briefing's order and uncut.
Json attention_lists(const hub::Briefing& briefing) {
  Json waiting = Json::array();
  for (const auto& w : briefing.waiting) waiting.push_back(hub::waiting_item_json(w));
  Json alerts = Json::array();
  for (const auto& a : briefing.bot_alerts) alerts.push_back(hub::bot_alert_json(a));
  Json merged = Json::array();
  for (const auto& m : briefing.merged) merged.push_back(hub::merged_item_json(m));
  Json offers = Json::array();
  // The briefing holds at most one offers summary; it is wrapped in a list of none or one so that
  // all four members have the same shape.
  if (const auto& o = briefing.offers) offers.push_back(hub::offer_summary_json(*o));
  Json out = Json::object();
  out["waiting"] = std::move(waiting);
  out["botAlerts"] = std::move(alerts);
  out["merged"] = std::move(merged);
  out["offers"] = std::move(offers);
  return out;
}

double wall_clock_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 would give a negative time, so it is held at 0.
  if (since.count() < 0) return 0;
  return std::chrono::duration<double>(since).count();
}

// The limit is 25 MiB for a whole file and 96 KiB for one piece.
constexpr std::uint64_t kMostSharedBytes = 26214400;
constexpr std::uint64_t kSharePiece = 98304;

// A mail attachment handed to the phone: its description, or one piece of its bytes.
PhoneReply share_mail_file(const fs::path& data, const Device& device, const Decoded& request) {
  auto refused = [] { return json_error_reply(400, "The file to share could not be read."); };
  auto path = request.value("path");
  if (!path) return refused();
  // The path is a mail id and a file index, such as "12/0". A second slash ends up in the index
  // part, which then fails to parse and is refused.
  std::size_t slash = path->find('/');
  if (slash == std::string::npos) return refused();
  std::string_view mail_part = std::string_view(*path).substr(0, slash);
  std::string_view file_part = std::string_view(*path).substr(slash + 1);
  auto id = parse_signed_decimal(mail_part);
  auto index = parse_unsigned_decimal(file_part);
  if (!id || !index) return refused();
  auto file = phone_mail::load_mail_attachment(data, *id, *index);
  if (!file) return file.error();
  const std::uint64_t size = file->bytes.size();
  if (size > kMostSharedBytes) return json_error_reply(413, "This file is too large to share from the phone.");
  auto offset_text = request.value("offset");
  if (!offset_text) {
    system::log_line("mobile", fmt::format("device {} shares file {} of mail {} ({} bytes)", device.id, *index, *id,
                                           size));
    return json_reply(200, Json{{"path", *path}, {"name", file->name}, {"size", size}, {"chunk", kSharePiece}});
  }
  auto offset = parse_unsigned_decimal(*offset_text);
  // An offset equal to the size is allowed and yields an empty body; a larger one would make
  // substr throw.
  if (!offset || *offset > size) return json_error_reply(400, "The piece offset is out of range.");
  std::uint64_t length = kSharePiece;
  if (auto length_text = request.value("length"); length_text && !length_text->empty()) {
    auto asked = parse_unsigned_decimal(*length_text);
    if (!asked || *asked == 0) return json_error_reply(400, "The piece length could not be read.");
    // A longer request is cut to one piece and not refused, so the caller has to advance by the
    // bytes it received. Near the end of the file substr shortens the piece further.
    length = std::min(*asked, kSharePiece);
  }
  PhoneReply reply;
  reply.status = 200;
  reply.content_type = "application/octet-stream";
  reply.body = file->bytes.substr(static_cast<std::size_t>(*offset), static_cast<std::size_t>(length));
  return reply;
}

}  // namespace

// An empty body stands for an object without members, while broken JSON or another JSON type gives
// nullopt, so a caller can tell the two apart.
std::optional<Json> body_object(std::string_view body) {
  if (body.empty()) return Json::object();
  auto parsed = parse_json(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

// Borrows the form decoder by dressing the segment up as the value of a field "v". In form
// encoding a plus means a space but in a path it is a plain plus, so it is escaped first:
// "a+b%20c" comes out as "a+b c".
std::string decode_path_segment(std::string_view segment) {
  std::string form = "v=";
  for (char c : segment) {
    if (c == '+')
      form += "%2B";
    else
      form += c;
  }
  auto pairs = system::parse_form_urlencoded(form);
  if (pairs.empty() || pairs.front().first != "v") return std::string();
  return pairs.front().second;
}

PhoneReply no_such_mail_reply() {
  return json_error_reply(404, system::ui_is_korean() ? "해당 메일이 없습니다." : "There is no such mail.");
}

std::string phone_change_author(std::string_view device_name) {
  return fmt::format("phone '{}'", system::utf8_first_chars(device_name, 60));
}

// Takes an optional sign and then digits only: "+5" is 5 and "007" is 7, while "", "-", " 5" and
// "5x" give nullopt. The digits are read as an unsigned magnitude so that the lowest 64-bit value,
// whose magnitude is one more than the highest, can be read too.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // The digits were checked above, so what fails here is a number too large even for 64 unsigned
  // bits.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t kMost = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > kMost + 1) return std::nullopt;
    // The lowest value is returned by name because its magnitude does not fit in int64_t and so
    // cannot be converted and then negated.
    return magnitude == kMost + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMost) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

// A leading plus is allowed but a minus is not, so "-0" is refused as well. A value beyond 64 bits
// gives nullopt and does not wrap.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::expected<std::string, std::string> stage_hq_picture_file(const fs::path& data, const fs::path& file) {
  std::error_code ec;
  // The size is checked before the file is read, so an oversized picture is not loaded into
  // memory. A picture of exactly the limit passes.
  auto size = fs::file_size(file, ec);
  if (ec) return std::unexpected(fmt::format("Could not read the picture: {}", ec.message()));
  if (size > bot::kMaxPictureBytes)
    return std::unexpected(fmt::format("The picture is over {} MB.", bot::kMaxPictureBytes / (1024 * 1024)));
  auto bytes = system::posix::read_file(file);
  if (!bytes) return std::unexpected(fmt::format("Could not read the picture: {}", bytes.error().text()));
  return bot::store_picture(data, *bytes);
}

// Runs in a fixed order: read the text and upload ids, store every picture, submit the order, then
// release the uploads. One photo that cannot be found or stored stops the order before it is
// submitted. A body that is not a JSON object is passed on as an empty text without pictures, and
// submit_hq_order decides about it.
PhoneReply phone_hq_order(const fs::path& data, const Device& device, std::string_view body,
                          const std::optional<fs::path>& uploads) {
  std::string text;
  std::vector<std::string> ids;
  if (auto parsed = parse_json(body); parsed && parsed->is_object()) {
    if (auto it = parsed->find("text"); it != parsed->end() && it->is_string()) text = it->get<std::string>();
    if (auto it = parsed->find("uploads"); it != parsed->end() && it->is_array())
      for (const auto& id : *it)
        if (id.is_string() && ids.size() < bot::kMaxOrderPictures) ids.push_back(id.get<std::string>());
  }
  auto photo_refused = [&] {
    system::log_line("mobile",
                     fmt::format("device {} hq order refused: an attached photo is unknown or not whole", device.id));
    return json_error_reply(404, "An attached photo did not reach this computer.");
  };
  std::vector<std::string> pictures;
  // Without an uploads folder no id can be resolved, so an order that names photos is refused
  // while one with text alone goes through.
  if (!ids.empty() && !uploads) return photo_refused();
  for (const auto& id : ids) {
    auto file = phone::staged_upload_path(*uploads, id);
    if (!file) return photo_refused();
    auto staged = stage_hq_picture_file(data, *file);
    if (!staged) return json_error_reply(400, staged.error());
    pictures.push_back(std::move(*staged));
  }
  system::log_line("mobile", fmt::format("hq order from device {} ({} chars, {} picture(s))", device.id,
                                         system::utf8_char_count(text), pictures.size()));
  auto order = bot::submit_hq_order(data, text, pictures);
  if (!order) return json_error_reply(400, order.error());
  // The uploads are released only once the order is accepted, so after a refusal here the phone
  // can send the same ids again.
  if (uploads)
    for (const auto& id : ids) phone::release_phone_upload(nullptr, *uploads, id);
  auto value = order_value(*order);
  // By now the order has been submitted; this error concerns only the reply.
  if (!value) return json_error_reply(500, "The order could not be written.");
  return json_reply(200, *value);
}

// Combines the headquarters overview with the unread count and the briefing's attention lists, so
// the phone's screen needs one request. The overview gets its time in milliseconds and the
// briefing in seconds.
PhoneReply phone_hq_snapshot(const fs::path& data, const std::string& computer_name) {
  Json out = bot::hq_overview_json(bot::build_hq_overview(data, system::unix_time_ms()));
  hub::Briefing briefing = commands::build_shared_briefing(data, wall_clock_seconds());
  out["mac"] = computer_name;
  out["unread"] = bot::unread_hq_answers(data);
  out["alerts"] = attention_lists(briefing);
  return json_reply(200, out);
}

// Unreadable values are ignored here, not refused: a bad "before" means no bound, and a bad
// "limit" means 40. A limit of 500 is cut to 200, and 0 is passed on as 0.
PhoneReply phone_hq_history(const fs::path& data, const std::optional<std::string>& before,
                            const std::optional<std::string>& limit) {
  std::optional<std::int64_t> bound = before ? parse_signed_decimal(*before) : std::nullopt;
  std::optional<std::uint64_t> asked = limit ? parse_unsigned_decimal(*limit) : std::nullopt;
  std::size_t count = asked ? static_cast<std::size_t>(std::min<std::uint64_t>(*asked, kMostHistory)) : kDefaultHistory;
  return json_reply(200, bot::orders_page_json(bot::orders_page(data, bound, count)));
}

PhoneReply phone_forget_hq_memory(const fs::path& data, const Device& device, std::string_view id) {
  auto number = parse_signed_decimal(id);
  if (!number) return json_error_reply(400, "Which memory?");
  system::log_line("mobile", fmt::format("hq memory {} forgotten from device {}", *number, device.id));
  auto forgotten = bot::forget_hq_memo(data, *number);
  if (!forgotten) return json_error_reply(404, forgotten.error());
  // Returns the memories read again after the removal, so the phone can replace its list without a
  // second request.
  return json_reply(200, Json{{"memory", memory_value(bot::read_hq_memos(data))}});
}

// A name that is not kept and a file that cannot be read get the same 404; only the log tells them
// apart. The content type follows from the name, not from the bytes.
PhoneReply phone_hq_picture(const fs::path& data, const Device& device, std::string_view name) {
  auto path = bot::picture_path(data, name);
  if (!path) {
    system::log_line("mobile", fmt::format("device {} asked for an hq picture that is not kept", device.id));
    return json_error_reply(404, "No such picture.");
  }
  auto bytes = system::posix::read_file(*path);
  if (!bytes) {
    system::log_line("mobile", fmt::format("hq picture {} unreadable: {}", name, bytes.error().text()));
    return json_error_reply(404, "No such picture.");
  }
  PhoneReply reply;
  reply.status = 200;
  reply.content_type = std::string(mail::mime_type_for_name(name));
  reply.body = std::move(*bytes);
  return reply;
}

// Nullopt means the request is not taken here, which differs from an error reply. The number of
// segments is part of each match, and ids are parsed before a handler is called, so the mail
// handlers receive numbers and not text.
std::optional<PhoneReply> dispatch_phone_tool(const fs::path& source, const std::string& computer_name,
                                              const Device& device, const std::string& method, std::string_view path,
                                              std::string_view body) {
  // The data folder is the one that contains the given phone folder; a path without a parent is
  // used as it is.
  const fs::path data = source.has_parent_path() ? source.parent_path() : source;
  Decoded request = decode(path);
  const auto& s = request.segments;
  const std::size_t n = s.size();
  if (method == "GET" && n == 4 && s[0] == "projects" && s[1] == "mail" && s[2] == "file" && s[3] == "share")
    return share_mail_file(data, device, request);
  // A mail request that matches none of the branches inside falls through to the checks below and
  // ends as nullopt.
  if (s[0] == "mail" && n >= 2) {
    if (method == "POST" && n == 4 && s[1] == "messages") {
      auto id = parse_signed_decimal(s[2]);
      if (id && s[3] == "mark") return phone_mail::phone_mail_mark(data, device.id, *id, body);
      if (id && s[3] == "issue") return phone_mail::phone_mail_to_issue(data, device, *id, body);
      if (id && s[3] == "remind") return phone_mail::phone_mail_reminder(data, device, *id, body);
      // Invitations and reply drafts from a mail are not taken here.
      bool offered_elsewhere = s[3] == "calendar" || s[3] == "reply-draft";
      // Given up only when the id is a number; with a bad id, or an unknown last segment, the
      // answer is the mail 404.
      if (id && offered_elsewhere) return std::nullopt;
      return no_such_mail_reply();
    }
    if (method == "POST" && n == 2 && s[1] == "send") return phone_mail::phone_send_mail(data, device, body);
    if (method == "GET" && s[1] == "messages" && n == 5 && s[3] == "files") {
      auto id = parse_signed_decimal(s[2]);
      auto number = parse_unsigned_decimal(s[4]);
      if (!id || !number) return no_such_mail_reply();
      if (request.value("raw") == "1") return phone_mail::phone_mail_raw_image(data, device.id, *id, *number);
      return phone_mail::phone_mail_file(data, device.id, *id, *number);
    }
    // Together with the check for two segments above, this leaves the list with two segments and a
    // single mail with three.
    if (method == "GET" && s[1] == "messages" && n <= 3) {
      if (n == 2) return phone_mail::phone_mail_list(data, device.id, request.query);
      auto id = parse_signed_decimal(s[2]);
      if (!id) return no_such_mail_reply();
      return phone_mail::phone_mail_read(data, device.id, *id);
    }
  }
  if (method != "GET" && method != "POST" && method != "PATCH" && method != "DELETE") return std::nullopt;
  if (method == "GET" && n == 1 && s[0] == "crm") return phone_crm_view(data, computer_name);
  if (s[0] == "hq") {
    if (method == "GET" && n == 1) return phone_hq_snapshot(data, computer_name);
    if (method == "GET" && n == 2 && s[1] == "history")
      return phone_hq_history(data, request.value("before"), request.value("limit"));
    if (method == "GET" && n == 3 && s[1] == "images") return phone_hq_picture(data, device, s[2]);
    // No uploads folder is known on this path, so an order that names photos gets a 404 here. The
    // handler registered in install_phone_tools passes the folder along.
    if (method == "POST" && n == 2 && s[1] == "order") return phone_hq_order(data, device, body, std::nullopt);
    if (method == "DELETE" && n == 3 && s[1] == "memory") return phone_forget_hq_memory(data, device, s[2]);
  }
  return std::nullopt;
}

// Can be called repeatedly: call_once registers the handlers a single time. If another handler
// already holds a place, that one stays and the refusal is logged.
void install_phone_tools() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto kept = [](bool set, const char* what) {
      if (!set) system::log_line("mobile", fmt::format("the phone's {} was set already: kept the first", what));
    };
    kept(phone::set_phone_tool_handler([](const phone::PhoneDataRequest& request) {
           return dispatch_phone_tool(request.phone_folder, request.computer_name, request.device, request.method,
                                      request.target, request.body);
         }),
         "tools");
    kept(phone::set_hq_order_handler([](const phone::PhoneDataRequest& request) {
           const fs::path& source = request.phone_folder;
           return phone_hq_order(source.has_parent_path() ? source.parent_path() : source, request.device,
                                 request.body, request.uploads_folder);
         }),
         "headquarters orders");
  });
}

}  // namespace bm::app::phone_tools
