/*
 * Answers the phone's mail requests: listing, reading, sending, opening files, marking, setting
 * reminders and making issues. The handlers check what the phone sent, call the mail code on the
 * data folder and turn the result into a JSON reply; phone_mail_raw_image sends picture bytes
 * instead. Most failures pass through mail_error_reply, which tells a locked key store apart from
 * the rest. Listing can also start a sync in the background, and g_refreshing and g_last_start are
 * the state that requests share for it. Attachments are numbered from 1 throughout.
 */
#include "phone/phone_mail.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <mutex>
#include <optional>

#include "commands/mail_reminders.h"
#include "hub/hub_folders.h"
#include "mail/accounts.h"
#include "mail/addresses.h"
#include "mail/changes.h"
#include "mail/mail_actions.h"
#include "mail/send_mail.h"
#include "mail/older_mail.h"
#include "mail/store.h"
#include "mail/sync_run.h"
#include "phone/phone_data.h"
#include "phone/phone_tools.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"
#include "system/time.h"
#include "system/threads.h"

namespace bm::app::phone_mail {

namespace fs = std::filesystem;
using phone::json_error_reply;
using phone::json_reply;
using phone::PhoneReply;

namespace {

// Errors come as plain text, so a locked key store is known only by this beginning. If the mail
// code words it differently, the phone gets the general 400 instead of the 423.
constexpr std::string_view kLocked = "The Keychain is locked";
constexpr std::int64_t kPage = 50;
constexpr std::size_t kMostSearchChars = 200;
constexpr std::size_t kListTextChars = 500;
constexpr std::size_t kBodyChars = 200000;
// 20 MiB, as 20 x 1048576. phone_mail_file holds the stored size against it before offering a
// picture, and phone_mail_raw_image the bytes really fetched.
constexpr std::uint64_t kMostPictureBytes = 20971520;

// One refresh of every account at a time, at least a minute apart; forgotten on restart.
std::atomic<bool> g_refreshing{false};
std::mutex g_last_start_mutex;
std::optional<std::chrono::steady_clock::time_point> g_last_start;  // guarded by g_last_start_mutex

bool is_locked(std::string_view error) { return error.size() >= kLocked.size() && error.starts_with(kLocked); }

std::string cut(std::string_view text, std::size_t chars) { return std::string(system::utf8_first_chars(text, chars)); }

// Mail dates are kept in milliseconds and the phone gets seconds with a fraction: 1500 becomes
// 1.5.
Json seconds(std::int64_t ms) {
  double value = static_cast<double>(ms) / 1000.0;
  if (!std::isfinite(value)) return nullptr;
  return value;
}

// The match is exact, so a missing folder, an unknown one or "Sent" with a capital all give the
// inbox. Callers can rely on getting one of the five words.
std::string folder_word(const std::map<std::string, std::string>& query) {
  auto it = query.find("folder");
  if (it != query.end())
    for (const char* word : {"inbox", "starred", "sent", "archive", "trash"})
      if (it->second == word) return word;
  return "inbox";
}

// A missing key is false, which sets the defaults: sync is on unless the phone sends 0, older and
// unread are off unless it sends 1.
bool is_value(const std::map<std::string, std::string>& query, const char* key, const char* value) {
  auto it = query.find(key);
  return it != query.end() && it->second == value;
}

// Whether a refresh is running for this answer, starting one when it is due.
bool start_refresh_if_due(const fs::path& data) {
  if (g_refreshing.load()) return true;
  {
    std::lock_guard lock(g_last_start_mutex);
    auto now = std::chrono::steady_clock::now();
    // 59 seconds after the last start this still says no, at 60 a new run may begin. The time is
    // noted at the start of a run, so one that fails, or whose thread never starts, uses up the
    // minute as well.
    if (g_last_start && now - *g_last_start < std::chrono::seconds(60)) return false;
    g_last_start = now;
  }
  // The exchange tests and sets the flag in one step, so of several requests that get this far
  // only the one that turned it on starts a thread.
  if (g_refreshing.exchange(true)) return true;
  // The thread outlives the request, so it holds its own copy of the data path.
  auto started = system::spawn_detached("phone-mail-sync", 0, [data] {
    auto result = mail::sync_all_mail(data, std::nullopt, mail::standard_sync_scans());
    if (result)
      system::log_line("mobile", fmt::format("phone's mail sync: {} new message(s), {} error(s)",
                                             result->added_messages, result->errors.size()));
    else
      system::log_line("mobile", fmt::format("phone's mail sync failed: {}", result.error()));
    // Cleared after success and failure alike. A flag left on would make each later call report a
    // running sync and start none.
    g_refreshing.store(false);
  });
  if (!started) {
    system::log_line("mobile", fmt::format("phone's mail sync failed: {}", started.error()));
    // No thread runs that could clear the flag, so it is cleared here.
    g_refreshing.store(false);
    return false;
  }
  return true;
}

// A run counts as failed only if it kept nothing: two errors with three messages kept give added 3
// and failed false. When the call itself failed, reachedStart is left out, as nothing is known
// about it.
Json outcome_object(const std::expected<mail::OlderMailOutcome, std::string>& outcome, bool with_start) {
  if (!outcome) return Json{{"added", 0}, {"failed", true}};
  Json out = {{"added", outcome->kept}};
  if (with_start) out["reachedStart"] = outcome->nothing_older_left;
  out["failed"] = !outcome->errors.empty() && outcome->kept == 0;
  return out;
}

// A missing key and a value that is no text both give an empty text, so callers need only one
// check.
std::string text_value(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Whether an address list names the address, compared without case.
bool names_address(std::string_view list, const std::string& address) {
  // Only the entries are lowered here, so the address must come in lower case already.
  for (const auto& entry : mail::split_addresses(list))
    if (system::to_lower(mail::parse_mailbox(entry).second) == address) return true;
  return false;
}

// The listed account that last exchanged mail with the first recipient, "to" before "cc".
std::optional<std::string> account_for_recipients(const fs::path& data, const std::vector<mail::MailAccount>& accounts,
                                                  std::string_view to, std::string_view cc) {
  // Only the first recipient counts, and cc is looked at only when to has no address at all.
  std::vector<std::string> recipients = mail::split_addresses(to);
  if (recipients.empty()) recipients = mail::split_addresses(cc);
  if (recipients.empty()) return std::nullopt;
  std::string address = system::to_lower(mail::parse_mailbox(recipients.front()).second);
  if (address.empty()) return std::nullopt;
  // The search only narrows the rows; whether the address wrote or got a mail is checked row by
  // row below. The 200 rows are as far back as this looks.
  mail::MailFilter filter;
  filter.folder = "all";
  filter.search = address;
  filter.limit = 200;
  auto rows = mail::list_mail_messages(data, filter);
  // A failed listing is no error for the sender: the caller then falls back to its first account.
  if (!rows) return std::nullopt;
  // Newest first: mail from the address, or mail sent to it.
  for (const auto& row : *rows) {
    bool exchanged = system::to_lower(system::trim(row.from_addr)) == address ||
                     (row.role == "sent" && names_address(row.to_addrs, address));
    if (!exchanged) continue;
    // An account that is no longer listed cannot send, so its row is passed over and the next
    // older one tried.
    for (const auto& account : accounts)
      if (account.id == row.account_id) return account.id;
  }
  return std::nullopt;
}

}  // namespace

// The locked case has its own status and flag, so the phone can tell it from other failures. For
// those the real error goes to the log only, and the phone gets a general text in the language of
// the computer. The what argument is a phrase in the past tense that completes the log line.
PhoneReply mail_error_reply(std::string_view device_id, std::string_view what, std::string_view error) {
  if (is_locked(error)) {
    system::log_line("mobile", fmt::format("device {} {}: the key store is locked", device_id, what));
    return json_reply(423, Json{{"error", "The key store is locked."}, {"locked", true}});
  }
  system::log_line("mobile", fmt::format("device {} {} failed: {}", device_id, what, error));
  return json_error_reply(400, system::ui_is_korean() ? "메일 요청을 처리하지 못했습니다."
                                                      : "The mail request could not be completed.");
}

PhoneReply phone_mail_list(const fs::path& data, std::string_view device_id,
                           const std::map<std::string, std::string>& query) {
  const std::string folder = folder_word(query);
  std::string search;
  if (auto it = query.find("q"); it != query.end()) search = std::string(system::trim(it->second));
  // The limit counts characters, not bytes, so a Korean search may be as long as an English one.
  const std::size_t search_chars = system::utf8_char_count(search);
  if (search_chars > kMostSearchChars)
    return json_error_reply(400, system::ui_is_korean() ? "검색어가 너무 깁니다." : "Search query is too long.");
  std::uint64_t offset = 0;
  // An offset that is no number counts as 0, the first page.
  if (auto it = query.find("offset"); it != query.end())
    offset = phone_tools::parse_unsigned_decimal(it->second).value_or(0);
  const bool sync = !is_value(query, "sync", "0");

  Json reply = Json::object();
  // The server search and the older mail come before the listing below, so what they keep can
  // already be in this answer. A search of one character is looked up in the local store only.
  if (sync && search_chars >= 2) {
    auto found = mail::search_mail_on_server(data, std::nullopt, folder, search, kPage);
    // Only a locked key store ends the request. After other failures the local mail is still
    // listed, and the server entry says failed.
    if (!found && is_locked(found.error())) return mail_error_reply(device_id, "searched mail", found.error());
    reply["server"] = outcome_object(found, false);
  }
  if (is_value(query, "older", "1")) {
    // Asked for by older=1 alone, so it runs with sync=0 as well.
    auto older = mail::fetch_older_mail(data, std::nullopt, folder, 25);
    if (!older && is_locked(older.error())) return mail_error_reply(device_id, "fetched older mail", older.error());
    reply["older"] = outcome_object(older, true);
  }
  // With sync=0 this only reports whether a sync is running. Otherwise only the first page without
  // a search may start one; for offset 50 or a search it stays false.
  bool fetching = false;
  if (!sync)
    fetching = g_refreshing.load();
  else if (offset == 0 && search.empty())
    fetching = start_refresh_if_due(data);

  mail::MailFilter filter;
  filter.limit = kPage;
  // The filter takes a signed number. Without the cap an offset above INT64_MAX would turn
  // negative.
  filter.offset = static_cast<std::int64_t>(std::min<std::uint64_t>(offset, INT64_MAX));
  filter.folder = folder;
  if (!search.empty()) filter.search = search;
  // The unread choice is ignored for sent mail, so unread=1 there still lists everything.
  filter.unread_only = folder != "sent" && is_value(query, "unread", "1");
  auto rows = mail::list_mail_messages(data, filter);
  if (!rows) return mail_error_reply(device_id, "listed mail", rows.error());

  system::log_line("mobile", fmt::format("device {} listed {} mail(s) in {} from {}{}{}", device_id, rows->size(),
                                         folder, offset, search.empty() ? "" : " for a search",
                                         fetching ? ", a sync running" : ""));
  Json messages = Json::array();
  for (const auto& row : *rows) {
    // For sent mail the from field holds the recipients, as the sender would be the same in each
    // row. Other mail shows the name, or the address when the name is blank.
    const bool sent = row.role == "sent";
    std::string from = sent                                ? row.to_addrs
                       : !system::trim(row.from_name).empty() ? row.from_name
                                                              : row.from_addr;
    messages.push_back(Json{{"id", row.id},
                            {"from", cut(from, kListTextChars)},
                            {"subject", cut(row.subject, kListTextChars)},
                            {"snippet", cut(row.snippet, kListTextChars)},
                            {"date", seconds(row.date)},
                            {"unread", row.unread},
                            {"starred", row.starred},
                            {"sent", sent},
                            {"account", row.account_id}});
  }
  // A full page is taken as a sign of more: 50 rows say true, 49 false. With exactly 50 messages
  // in a folder, the next page is empty.
  reply["more"] = static_cast<std::int64_t>(rows->size()) == kPage;
  reply["fetching"] = fetching;
  reply["messages"] = std::move(messages);
  return json_reply(200, reply);
}

PhoneReply phone_mail_read(const fs::path& data, std::string_view device_id, std::int64_t id) {
  // Errors other than the locked key store are all answered as a mail that does not exist.
  auto mail = mail::read_mail_message(data, id, true);
  if (!mail) {
    if (is_locked(mail.error())) return mail_error_reply(device_id, "read a mail", mail.error());
    return phone_tools::no_such_mail_reply();
  }
  Json files = Json::array();
  for (const auto& file : mail->attachments)
    files.push_back(Json{{"name", file.filename}, {"size", file.size}, {"type", file.content_type}});
  // unread is sent as false whatever the record says, since the phone is opening the mail now.
  // Text and html are cut separately, each to 200000 characters.
  Json message = {{"id", mail->id},
                  {"subject", cut(mail->subject, kListTextChars)},
                  {"fromName", mail->from_name},
                  {"fromAddr", mail->from_addr},
                  {"to", mail->to_addrs},
                  {"cc", mail->cc_addrs},
                  {"date", seconds(mail->date)},
                  {"body", cut(mail->body_text, kBodyChars)},
                  {"html", cut(mail->body_html, kBodyChars)},
                  {"starred", mail->starred},
                  {"unread", false},
                  {"role", mail->role},
                  {"files", std::move(files)}};
  // These ids are the ones phone_mail_to_issue compares its project field with, so both must come
  // from phone_project_id.
  Json projects = Json::array();
  for (const auto& hub : hub::list_project_hubs(data))
    projects.push_back(Json{{"id", phone_data::phone_project_id(hub.folder)}, {"name", hub.name}});
  system::log_line("mobile", fmt::format("device {} read mail {}{}", device_id, id,
                                         system::trim(mail->body_html).empty() ? "" : " (html)"));
  return json_reply(200, Json{{"message", std::move(message)}, {"projects", std::move(projects)}, {"agentReply", true}});
}

PhoneReply phone_send_mail(const fs::path& data, const phone::Device& device, std::string_view body) {
  const bool korean = system::ui_is_korean();
  auto object = phone_tools::body_object(body);
  if (!object) return json_error_reply(400, korean ? "메일 내용을 읽지 못했습니다." : "The mail could not be read.");
  // Refused before anything is sent, so that no mail leaves without the files its writer picked.
  // An empty list passes.
  if (auto it = object->find("uploads"); it != object->end() && it->is_array() && !it->empty()) {
    system::log_line("mobile", fmt::format("device {} sent mail with files; refused", device.id));
    return json_error_reply(400, korean ? "휴대폰에서는 아직 파일을 첨부할 수 없습니다. 파일 없이 보내 주세요."
                                        : "Files cannot be attached from the phone yet. Send it without them.");
  }
  auto accounts = mail::load_mail_accounts(data);
  if (!accounts) return mail_error_reply(device.id, "sent a mail", accounts.error());
  // Beyond this point the list has an account, which the last fallback, front(), relies on.
  if (accounts->empty()) return json_error_reply(400, korean ? "먼저 메일 계정을 연결하세요." : "Connect a mail account first.");
  const std::string to(system::trim(text_value(*object, "to")));
  const std::string cc(system::trim(text_value(*object, "cc")));
  const std::string from = system::to_lower(system::trim(text_value(*object, "from")));
  // A replyTo that cannot be read is no error: the mail then goes out as a new one, without the
  // link to an earlier message.
  std::optional<mail::MailMessage> answered;
  if (auto it = object->find("replyTo"); it != object->end() && it->is_number_integer())
    if (auto read = mail::read_mail_message(data, it->get<std::int64_t>(), true)) answered = std::move(*read);

  // The sending account is the first that one of four steps finds: the from address, the account
  // of the mail being answered, the account that last exchanged mail with the first recipient, and
  // the first account. A from that matches no account leaves the choice to the next step.
  std::optional<std::string> account_id;
  if (!from.empty())
    for (const auto& account : *accounts)
      if (!account_id && system::to_lower(account.email) == from) account_id = account.id;
  if (!account_id && answered)
    for (const auto& account : *accounts)
      if (account.id == answered->account_id) account_id = account.id;
  if (!account_id) account_id = account_for_recipients(data, *accounts, to, cc);
  if (!account_id) account_id = accounts->front().id;

  mail::SendRequest request;
  request.account_id = *account_id;
  request.to_addrs = to;
  request.cc_addrs = cc;
  request.subject = text_value(*object, "subject");
  request.body = text_value(*object, "body");
  if (answered) request.in_reply_to = answered->message_id;
  auto sent = mail::send_mail_draft(data, *accounts, std::move(request), "");
  if (!sent) return mail_error_reply(device.id, "sent a mail", sent.error());
  system::log_line("mobile", fmt::format("device {} sent mail {}{}", device.id, sent->id, answered ? " as a reply" : ""));
  return json_reply(200, Json{{"ok", true}, {"id", sent->id}});
}

PhoneReply phone_mail_to_issue(const fs::path& data, const phone::Device& device, std::int64_t id,
                               std::string_view body) {
  // An unreadable body or a missing project leaves this empty, and the issue goes to the first
  // project.
  std::string project;
  if (auto object = phone_tools::body_object(body)) project = std::string(system::trim(text_value(*object, "project")));
  auto hubs = hub::list_project_hubs(data);
  if (hubs.empty())
    return json_error_reply(400, system::ui_is_korean() ? "이슈를 만들 프로젝트가 없습니다."
                                                        : "There is no project to make the issue in.");
  const hub::ProjectHub* target = &hubs.front();
  if (!project.empty())
    for (const auto& entry : hubs)
      if (phone_data::phone_project_id(entry.folder) == project) {
        target = &entry;
        break;
      }
  // Counted from the stored mail for the reply only. If the mail cannot be read, the count stays 0
  // and the attempt to make the issue decides the answer.
  std::size_t files = 0;
  if (auto read = mail::read_mail_message(data, id, false)) files = read->attachments.size();
  auto made = mail::make_issue_from_mail(data, data / "hub" / target->folder, id,
                                         phone_tools::phone_change_author(device.name));
  if (!made) return mail_error_reply(device.id, "made an issue of a mail", made.error());
  // A files warning does not undo the issue: the phone gets its number with a file count of 0 and
  // filesMissing true.
  const bool missing = made->files_warning.has_value();
  system::log_line("mobile", fmt::format("device {} made issue #{} of mail {}", device.id, made->issue.id, id));
  return json_reply(200, Json{{"issue", {{"id", made->issue.id}, {"files", missing ? 0 : files}}},
                              {"filesMissing", missing}});
}

// Gives one of the listed types or nothing, and the result is the list's own text rather than the
// mail's, so it can be sent as a header. "Image/PNG; name=a.png" gives "image/png", while
// "image/svg+xml" gives nothing.
std::optional<std::string> raster_image_type(std::string_view content_type) {
  std::string kept;
  for (std::size_t i = 0; i < content_type.size();) {
    unsigned char c = static_cast<unsigned char>(content_type[i]);
    // C1 controls are two bytes in UTF-8: 0xC2 0x80 to 0xC2 0x9F.
    if (c == 0xC2 && i + 1 < content_type.size() && static_cast<unsigned char>(content_type[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(content_type[i + 1]) <= 0x9F) {
      // Both bytes are skipped together; skipping only the first would leave a stray byte that
      // spoils the comparison.
      i += 2;
      continue;
    }
    // Drops the ASCII controls, line breaks among them, before the type is compared.
    if (c > 31 && c != 127) kept += static_cast<char>(c);
    ++i;
  }
  std::string_view type = kept;
  type = type.substr(0, type.find(';'));
  std::string lowered = system::to_lower_ascii(system::trim(type));
  for (const char* known : {"image/png", "image/gif", "image/bmp", "image/jpeg", "image/webp", "image/heic", "image/heif"})
    if (lowered == known) return std::string(known);
  return std::nullopt;
}

// On failure the error is the finished reply, which the caller returns as it is: 404 for a mail or
// file that is not there, 423 for a locked key store, 502 when fetching failed.
std::expected<mail::FetchedFile, PhoneReply> load_mail_attachment(const fs::path& data, std::int64_t id,
                                                                 std::uint64_t n) {
  auto message = mail::read_mail_message(data, id, false);
  // The test for 0 has to come before n - 1 is used, which would wrap round to a huge index.
  if (!message || n == 0 || n > message->attachments.size()) return std::unexpected(phone_tools::no_such_mail_reply());
  auto fetched = mail::fetch_message_attachments(data, *message);
  if (!fetched) {
    system::log_line("mobile", fmt::format("mail {} file {} not fetched: {}", id, n, fetched.error()));
    if (is_locked(fetched.error())) return std::unexpected(json_error_reply(423, "The key store is locked."));
    return std::unexpected(json_error_reply(502, fetched.error()));
  }
  // The fetched list is checked by itself, as it may be shorter than the stored one. The same n is
  // used for both, so they must keep the same order.
  if (n > fetched->size()) return std::unexpected(phone_tools::no_such_mail_reply());
  return std::move((*fetched)[n - 1]);
}

// Describes a file from the stored record and fetches the content only when it can be shown as
// text. A picture gets just an address, which leads the phone to phone_mail_raw_image.
PhoneReply phone_mail_file(const fs::path& data, std::string_view device_id, std::int64_t id, std::uint64_t n) {
  auto message = mail::read_mail_message(data, id, false);
  if (!message || n == 0 || n > message->attachments.size()) return phone_tools::no_such_mail_reply();
  const auto& stored = message->attachments[n - 1];
  Json file = {{"name", stored.filename},
               {"size", stored.size},
               {"type", stored.content_type},
               {"number", n},
               {"share", fmt::format("{}/{}", id, n)}};
  // Uses the same type list and size limit as the raw route, so a picture that route would refuse
  // by its record is not offered.
  if (raster_image_type(stored.content_type) && stored.size <= kMostPictureBytes)
    file["image"] = fmt::format("mail/messages/{}/files/{}?raw=1", id, n);
  const std::string& type = stored.content_type;
  // A type that names xml counts as text, so "image/svg+xml" gets no picture address but is shown
  // as its source.
  const bool text_like = type.starts_with("text/") || type.find("json") != std::string::npos ||
                         type.find("xml") != std::string::npos;
  if (text_like) {
    auto fetched = mail::fetch_message_attachments(data, *message);
    if (!fetched) return mail_error_reply(device_id, "opened a mail file", fetched.error());
    if (n > fetched->size()) return phone_tools::no_such_mail_reply();
    // JSON text must be UTF-8 and a file may hold any bytes, so they are converted before the cut
    // by characters.
    file["text"] = cut(system::utf8_lossy((*fetched)[n - 1].bytes), kBodyChars);
  }
  system::log_line("mobile", fmt::format("device {} opened file {} of mail {}{}", device_id, n, id,
                                         text_like ? " as text" : " (not shown)"));
  return json_reply(200, Json{{"file", std::move(file)}});
}

PhoneReply phone_mail_raw_image(const fs::path& data, std::string_view device_id, std::int64_t id, std::uint64_t n) {
  auto file = load_mail_attachment(data, id, n);
  if (!file) return file.error();
  auto type = raster_image_type(file->content_type);
  // Checked again on the fetched file, because the phone can ask for this address without opening
  // the file first and the stored size need not match the bytes.
  if (!type || file->bytes.size() > kMostPictureBytes) return json_error_reply(415, "Only raster image files are shown.");
  // The size is logged before the bytes are moved into the reply.
  system::log_line("mobile",
                   fmt::format("device {} drew file {} of mail {} ({} bytes)", device_id, n, id, file->bytes.size()));
  PhoneReply reply;
  reply.status = 200;
  reply.content_type = *type;
  reply.body = std::move(file->bytes);
  return reply;
}

PhoneReply phone_mail_mark(const fs::path& data, std::string_view device_id, std::int64_t id, std::string_view body) {
  // Stays empty when the body is no JSON object or has no action text. An empty word matches no
  // mark and ends in the 400 below.
  std::string word;
  if (auto parsed = parse_json(body); parsed && parsed->is_object())
    if (auto it = parsed->find("action"); it != parsed->end() && it->is_string())
      word = std::string(system::trim(it->get<std::string>()));
  static const std::pair<const char*, mail::MailAction> kMarks[] = {
      {"read", mail::MailAction::Read},       {"unread", mail::MailAction::Unread},
      {"star", mail::MailAction::Star},       {"unstar", mail::MailAction::Unstar},
      {"archive", mail::MailAction::Archive}, {"trash", mail::MailAction::Trash},
  };
  std::optional<mail::MailAction> mark;
  // The comparison is exact after trimming: " star " works, "Star" does not.
  for (const auto& [name, action] : kMarks)
    if (word == name) mark = action;
  if (!mark) {
    system::log_line("mobile", fmt::format("device {} asked an unknown mail mark; refused", device_id));
    return json_error_reply(400, system::ui_is_korean() ? "알 수 없는 동작입니다." : "Unknown action.");
  }
  auto changed = mail::mark_mail_messages(data, {id}, *mark);
  if (!changed) return mail_error_reply(device_id, "marked a mail", changed.error());
  // Just one id was passed, so a count of 0 is answered as a mail that does not exist.
  if (*changed == 0) return phone_tools::no_such_mail_reply();
  system::log_line("mobile", fmt::format("device {} marked mail {} {}", device_id, id, mail::mail_action_name(*mark)));
  return json_reply(200, Json{{"ok", true}});
}

PhoneReply phone_mail_reminder(const fs::path& data, const phone::Device& device, std::int64_t id,
                               std::string_view body) {
  auto no_time = [] {
    return json_error_reply(400, system::ui_is_korean() ? "올바른 시간이 아닙니다." : "That is no time.");
  };
  auto object = phone_tools::body_object(body);
  if (!object) return no_time();
  auto at = object->find("at");
  // Only a whole JSON number within 64 signed bits is a time; "1.5" or a text is not.
  if (at == object->end() || !at->is_number_integer()) return no_time();
  // The integer test also holds for unsigned numbers. 9223372036854775808, one above INT64_MAX,
  // would turn negative in the conversion below and is refused here.
  if (at->is_number_unsigned() && at->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return no_time();
  const std::int64_t seconds = at->get<std::int64_t>();
  // The range is checked before the offset is worked out and anything is stored.
  if (!commands::reminder_day_in_range(seconds)) return no_time();
  // The offset is asked for the reminder's own moment, not for now, as the two can differ across a
  // clock change: a reminder set in winter for July needs the summer offset.
  auto set = commands::remind_about_mail(data, id, seconds, system::local_utc_offset(seconds), "",
                                         phone_tools::phone_change_author(device.name));
  if (!set) return mail_error_reply(device.id, "set a mail reminder", set.error());
  system::log_line("mobile", fmt::format("device {} set a reminder for mail {}", device.id, id));
  return json_reply(200, Json{{"reminder", {{"at", seconds}}}});
}

}  // namespace bm::app::phone_mail
