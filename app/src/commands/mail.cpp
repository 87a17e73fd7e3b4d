/*
 * Turns the window's mail commands into calls on the mail store, the mail servers, the issue hub
 * and the reply agent. A typical command reads and checks its JSON arguments first, so a malformed
 * call is refused before any work starts, then copies the parsed values into a body that runs on
 * the pool and converts the outcome to JSON. Larger records go through reader functions that
 * return a bare reason, to which the command adds its own name and the argument's. State lives
 * under the data directory, which is looked up anew for each call, so the commands share nothing
 * in memory but constant tables. The table at the end maps names to functions.
 */
#include "commands/mail.h"

#include <filesystem>
#include <fmt/format.h>

#include <array>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bodies/file_picker.h"
#include "crm/sender_context.h"
#include "hub/hub_folders.h"
#include "mail/accounts.h"
#include "mail/attachments.h"
#include "mission/claude_reply.h"
#include "mission/setup/assistant_project.h"
#include "project/mail_reply.h"
#include "project/memory_md.h"
#include "mail/changes.h"
#include "mail/connect_account.h"
#include "mail/drafts.h"
#include "mail/folder_counts.h"
#include "mail/mail_actions.h"
#include "mail/mail_site.h"
#include "mail/older_mail.h"
#include "mail/provider_presets.h"
#include "mail/send_mail.h"
#include "mail/store.h"
#include "mail/sync_run.h"
#include "shell/args.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"
#include "task_frame.h"
#include "commands/command_support.h"
#include "hub/issue_attach.h"
#include "wire/issue_view.h"
#include "desktop_paths.h"
#include "open_checks.h"

namespace bm::app::commands {

namespace {

namespace fs = std::filesystem;
using shell::CommandResult;

// The order must match the enumerators of mail::MailAction, since read_action casts a word's
// position straight to that type. Inserting or moving a word here without the same change there
// would silently run a different action.
constexpr std::array<std::string_view, 7> kActionWords = {"read", "unread", "star", "unstar",
                                                          "archive", "trash", "delete"};
// Used for the refusal text that lists the accepted words; the parsing itself is done by
// mail::mail_tls_from_text, so the two have to agree.
constexpr std::array<std::string_view, 3> kTlsWords = {"implicit", "startTls", "plain"};

// The mail bodies run on the pool, their refusals answered as they are and not recorded.
CommandResult mail_body(std::string_view name, std::function<CommandResult()> body) {
  return run_body(name, {.reports = false}, body);
}

// Bridges the mail library's results to command results: an error string passes through unchanged,
// and a value goes through its JSON conversion. T therefore needs such a conversion, and an
// expected of void does not fit here.
template <typename T>
CommandResult answer(std::expected<T, std::string> outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  return Json(*outcome);
}

// Checks the word against kActionWords and turns its position into the enumerator. For example,
// "star" is found at i = 2 and becomes static_cast<mail::MailAction>(2).
std::expected<mail::MailAction, std::string> read_action(const Json& args, std::string_view command) {
  auto word = shell::required_word(args, "action", command, kActionWords);
  if (!word) return std::unexpected(word.error());
  for (std::size_t i = 0; i < kActionWords.size(); ++i)
    if (*word == kActionWords[i]) return static_cast<mail::MailAction>(i);
  // Gives the function a result on the path where no table entry matched, so a word is never cast
  // without a position.
  return std::unexpected(shell::invalid_args("action", command, "unknown action"));
}

// The `query` record: every key may be missing or null (unreadOnly excepted, which
// must be a boolean when it is there); keys the query does not know are ignored.
std::expected<mail::MailFilter, std::string> read_query(const Json& args, std::string_view command) {
  // Taken as raw Json so that the object check and the per-key reading below can word their own
  // reasons.
  auto query = shell::required_arg<Json>(args, "query", command);
  if (!query) return std::unexpected(query.error());
  if (!query->is_object())
    return std::unexpected(shell::invalid_args(
        "query", command, fmt::format("invalid type: {}, expected struct MailQuery", shell::describe_json_value(*query))));
  // The helpers below return only a reason; this adds the argument and command names, so each
  // refusal from the query has the same form.
  auto refuse = [&](const std::string& reason) { return std::unexpected(shell::invalid_args("query", command, reason)); };
  mail::MailFilter filter;
  // A missing or null key leaves the optional unset, meaning no such condition. An empty string is
  // different: it is stored as a given value.
  auto text = [&](std::string_view key, std::optional<std::string>& into) -> std::expected<void, std::string> {
    auto it = query->find(key);
    if (it == query->end() || it->is_null()) return {};
    auto value = shell::read_json_as<std::string>(*it);
    if (!value) return std::unexpected(value.error());
    into = std::move(*value);
    return {};
  };
  // afterId is signed; limit and offset refuse a negative number.
  auto number = [&](std::string_view key, std::optional<std::int64_t>& into, bool is_signed) -> std::expected<void, std::string> {
    auto it = query->find(key);
    if (it == query->end() || it->is_null()) return {};
    if (is_signed) {
      auto value = shell::read_json_as<std::int64_t>(*it);
      if (!value) return std::unexpected(value.error());
      into = *value;
    } else {
      // Read as unsigned so that a negative number is refused, then capped before the cast to the
      // signed field. For example, 9223372036854775808 becomes 9223372036854775807; without the
      // cap the cast would make it negative.
      auto value = shell::read_json_as<std::uint64_t>(*it);
      if (!value) return std::unexpected(value.error());
      into = static_cast<std::int64_t>(std::min<std::uint64_t>(*value, INT64_MAX));
    }
    return {};
  };
  // Each pair joins a key to the address of its field in the filter, so a new text condition needs
  // one more pair here. The first key with a wrong type ends the reading.
  for (auto [key, into] : {std::pair<std::string_view, std::optional<std::string>*>{"accountId", &filter.account},
                           {"folder", &filter.folder},
                           {"search", &filter.search},
                           {"from", &filter.from}})
    if (auto read = text(key, *into); !read) return refuse(read.error());
  if (auto read = number("afterId", filter.after_id, true); !read)
    return refuse(read.error());
  if (auto read = number("limit", filter.limit, false); !read)
    return refuse(read.error());
  if (auto read = number("offset", filter.offset, false); !read)
    return refuse(read.error());
  // When the key is absent the filter keeps its own default. There is no null check here, unlike
  // in the helpers above, so a null goes to the bool reader.
  if (auto it = query->find("unreadOnly"); it != query->end()) {
    auto value = shell::read_json_as<bool>(*it);
    if (!value) return refuse(value.error());
    filter.unread_only = *value;
  }
  return filter;
}

CommandResult mail_messages(const Json& args) {
  auto filter = read_query(args, "mail_messages");
  if (!filter) return std::unexpected(filter.error());
  // The filter is copied into the body, which then needs nothing from this function's frame.
  return mail_body("mail_messages", [filter = *filter] { return answer(mail::list_mail_messages(system::data_dir(), filter)); });
}

CommandResult mail_message(const Json& args) {
  auto id = shell::required_arg<std::int64_t>(args, "id", "mail_message");
  if (!id) return std::unexpected(id.error());
  // Required, with no default, because reading a mail can change its state. Commands further down
  // that merely need a mail's contents pass false for this flag, so opening or saving an
  // attachment does not mark the mail as read.
  auto mark_read = shell::required_arg<bool>(args, "markRead", "mail_message");
  if (!mark_read) return std::unexpected(mark_read.error());
  return mail_body("mail_message",
                   [id = *id, read = *mark_read] { return answer(mail::read_mail_message(system::data_dir(), id, read)); });
}

CommandResult mail_mark(const Json& args) {
  auto id = shell::required_arg<std::int64_t>(args, "id", "mail_mark");
  if (!id) return std::unexpected(id.error());
  auto action = read_action(args, "mail_mark");
  if (!action) return std::unexpected(action.error());
  return mail_body("mail_mark", [id = *id, action = *action] {
    return answer(mail::mark_mail_message(system::data_dir(), id, action));
  });
}

CommandResult mail_mark_many(const Json& args) {
  auto ids = shell::required_arg<std::vector<std::int64_t>>(args, "ids", "mail_mark_many");
  if (!ids) return std::unexpected(ids.error());
  auto action = read_action(args, "mail_mark_many");
  if (!action) return std::unexpected(action.error());
  // The id list is moved into the body to spare a copy; ids is not to be used after this point.
  return mail_body("mail_mark_many", [ids = std::move(*ids), action = *action] {
    return answer(mail::mark_mail_messages(system::data_dir(), ids, action));
  });
}

CommandResult mail_mark_matching(const Json& args) {
  // Uses the same reader as mail_messages, so a query record that lists mails can be sent here
  // unchanged to act on them. That includes afterId, limit and offset, which are parsed and passed
  // on as well.
  auto filter = read_query(args, "mail_mark_matching");
  if (!filter) return std::unexpected(filter.error());
  auto action = read_action(args, "mail_mark_matching");
  if (!action) return std::unexpected(action.error());
  return mail_body("mail_mark_matching", [filter = *filter, action = *action] {
    return answer(mail::mark_matching_messages(system::data_dir(), filter, action));
  });
}

// `accountId`: a string, or null or left out for every account.
std::expected<std::optional<std::string>, std::string> read_account_id(const Json& args, std::string_view command) {
  // Two layers come back: the outer one holds a refusal for a wrong type, the inner one is empty
  // when no account was named. Callers test the outer layer and pass the inner one on as it is.
  return shell::optional_arg<std::string>(args, "accountId", command);
}

CommandResult mail_search_server(const Json& args) {
  auto account = read_account_id(args, "mail_search_server");
  if (!account) return std::unexpected(account.error());
  auto mailbox = shell::required_arg<std::string>(args, "mailbox", "mail_search_server");
  if (!mailbox) return std::unexpected(mailbox.error());
  auto words = shell::required_arg<std::string>(args, "words", "mail_search_server");
  if (!words) return std::unexpected(words.error());
  return mail_body("mail_search_server", [account = *account, mailbox = *mailbox, words = *words] {
    return answer(mail::search_mail_on_server(system::data_dir(), account, mailbox, words, 50));
  });
}

CommandResult mail_fetch_older(const Json& args) {
  auto account = read_account_id(args, "mail_fetch_older");
  if (!account) return std::unexpected(account.error());
  auto mailbox = shell::required_arg<std::string>(args, "mailbox", "mail_fetch_older");
  if (!mailbox) return std::unexpected(mailbox.error());
  return mail_body("mail_fetch_older", [account = *account, mailbox = *mailbox] {
    return answer(mail::fetch_older_mail(system::data_dir(), account, mailbox, 100));
  });
}

CommandResult mail_sync(const Json& args) {
  auto account = read_account_id(args, "mail_sync");
  if (!account) return std::unexpected(account.error());
  return mail_body("mail_sync", [account = *account] {
    // An empty account is passed through as it is, so choosing the accounts is left to
    // sync_all_mail.
    return answer(mail::sync_all_mail(system::data_dir(), account, mail::standard_sync_scans()));
  });
}

CommandResult mail_remove_account(const Json& args) {
  auto id = shell::required_arg<std::string>(args, "id", "mail_remove_account");
  if (!id) return std::unexpected(id.error());
  return mail_body("mail_remove_account", [id = *id] { return answer(mail::remove_mail_account(system::data_dir(), id)); });
}

// ---- drafts and sending ----

CommandResult mail_unread_count(const Json&) { return Json(mail::count_unread_inbox_mail(system::data_dir())); }

CommandResult mail_drafts(const Json&) {
  return mail_body("mail_drafts", [] { return answer(mail::list_mail_drafts(system::data_dir())); });
}

// A record argument's optional text key: left out or null is empty.
std::expected<std::string, std::string> record_text(const Json& record, std::string_view key) {
  // A value of the wrong type is still an error; only absence and null become the empty string.
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return std::string();
  return shell::read_json_as<std::string>(*it);
}

// Differs from record_text in two ways: a missing key is refused by name, and a null is handed to
// the string reader instead of becoming empty. An empty string passes, so whether a text may be
// blank is not decided here.
std::expected<std::string, std::string> record_required_text(const Json& record, std::string_view key) {
  auto it = record.find(key);
  if (it == record.end()) return std::unexpected(shell::missing_field_reason(key));
  return shell::read_json_as<std::string>(*it);
}

// The outer layer carries a type error, the inner one tells a given id from none. Missing and null
// both mean none, which keeps 0 usable as an ordinary number.
std::expected<std::optional<std::int64_t>, std::string> record_id(const Json& record, std::string_view key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return std::optional<std::int64_t>();
  auto id = shell::read_json_as<std::int64_t>(*it);
  if (!id) return std::unexpected(id.error());
  return std::optional<std::int64_t>(*id);
}

// Fetches an argument that must be a JSON object, which the record helpers rely on when they look
// up keys. The type name goes into the refusal text and nowhere else, so it does not affect what
// is accepted.
std::expected<Json, std::string> record_of(const Json& args, std::string_view key, std::string_view command,
                                           std::string_view type) {
  auto given = shell::required_arg<Json>(args, key, command);
  if (!given) return std::unexpected(given.error());
  if (!given->is_object())
    return std::unexpected(shell::invalid_args(
        key, command, fmt::format("invalid type: {}, expected struct {}", shell::describe_json_value(*given), type)));
  return *given;
}

// Only accountId has to be there, so a half-written draft can be saved; the other texts become
// empty and the id stays unset. Errors are bare reasons, and mail_save_draft adds the argument and
// command names.
std::expected<mail::DraftInput, std::string> read_draft_input(const Json& record) {
  mail::DraftInput in;
  auto id = record_id(record, "id");
  if (!id) return std::unexpected(id.error());
  in.id = *id;
  auto account = record_required_text(record, "accountId");
  if (!account) return std::unexpected(account.error());
  in.account_id = std::move(*account);
  // The pointers refer to members of the local input record and are used up within this loop,
  // before the record is returned.
  for (auto [key, into] : {std::pair<std::string_view, std::string*>{"toAddrs", &in.to_addrs},
                           {"ccAddrs", &in.cc_addrs},
                           {"subject", &in.subject},
                           {"body", &in.body},
                           {"inReplyTo", &in.in_reply_to}}) {
    auto text = record_text(record, key);
    if (!text) return std::unexpected(text.error());
    *into = std::move(*text);
  }
  return in;
}

CommandResult mail_save_draft(const Json& args) {
  auto record = record_of(args, "input", "mail_save_draft", "DraftInput");
  if (!record) return std::unexpected(record.error());
  auto input = read_draft_input(*record);
  if (!input) return std::unexpected(shell::invalid_args("input", "mail_save_draft", input.error()));
  // Parsing has finished by now, so a malformed draft is refused without reaching the store.
  return mail_body("mail_save_draft", [input = std::move(*input)] {
    return answer(mail::save_mail_draft(system::data_dir(), input));
  });
}

CommandResult mail_delete_draft(const Json& args) {
  auto id = shell::required_arg<std::int64_t>(args, "id", "mail_delete_draft");
  if (!id) return std::unexpected(id.error());
  return mail_body("mail_delete_draft", [id = *id] { return answer(mail::delete_mail_draft(system::data_dir(), id)); });
}

// Stricter than a draft: recipient, subject and body must be present as well as the account,
// though empty strings get past this reader. The copy addresses, the replied-to id and the draft
// id may be left out. As in read_draft_input, the reasons are completed by the caller.
std::expected<mail::SendRequest, std::string> read_send_request(const Json& record) {
  mail::SendRequest r;
  for (auto [key, into] : {std::pair<std::string_view, std::string*>{"accountId", &r.account_id},
                           {"toAddrs", &r.to_addrs},
                           {"subject", &r.subject},
                           {"body", &r.body}}) {
    auto text = record_required_text(record, key);
    if (!text) return std::unexpected(text.error());
    *into = std::move(*text);
  }
  for (auto [key, into] : {std::pair<std::string_view, std::string*>{"ccAddrs", &r.cc_addrs}, {"inReplyTo", &r.in_reply_to}}) {
    auto text = record_text(record, key);
    if (!text) return std::unexpected(text.error());
    *into = std::move(*text);
  }
  auto draft = record_id(record, "draftId");
  if (!draft) return std::unexpected(draft.error());
  r.draft_id = *draft;
  // Missing and null both mean no attachments. One malformed item refuses the whole request, so a
  // mail is not sent with some of its files silently dropped.
  if (auto list = record.find("attachments"); list != record.end() && !list->is_null()) {
    if (!list->is_array())
      return std::unexpected(fmt::format("invalid type: {}, expected a sequence", shell::describe_json_value(*list)));
    for (const Json& item : *list) {
      if (!item.is_object())
        return std::unexpected(
            fmt::format("invalid type: {}, expected struct OutgoingAttachment", shell::describe_json_value(item)));
      mail::OutgoingAttachment a;
      auto name = record_text(item, "filename");
      if (!name) return std::unexpected(name.error());
      a.filename = std::move(*name);
      auto type = record_text(item, "contentType");
      if (!type) return std::unexpected(type.error());
      a.content_type = std::move(*type);
      // Both sources of an attachment's content stay unset unless given, and neither is demanded
      // here. The path has to be read, not ignored, because mail_send looks at it to turn the
      // request down.
      for (auto [key, into] : {std::pair<std::string_view, std::optional<std::string>*>{"dataBase64", &a.data_base64},
                               {"path", &a.path}}) {
        auto it = item.find(key);
        if (it == item.end() || it->is_null()) continue;
        auto text = shell::read_json_as<std::string>(*it);
        if (!text) return std::unexpected(text.error());
        *into = std::move(*text);
      }
      r.attachments.push_back(std::move(a));
    }
  }
  return r;
}

CommandResult mail_send(const Json& args) {
  auto record = record_of(args, "request", "mail_send", "SendRequest");
  if (!record) return std::unexpected(record.error());
  auto request = read_send_request(*record);
  if (!request) return std::unexpected(shell::invalid_args("request", "mail_send", request.error()));
  // Only the program's own callers attach files by path; the window hands over bytes.
  for (const mail::OutgoingAttachment& a : request->attachments)
    if (a.path) {
      // One such attachment stops the whole mail before any body runs. The test is whether the
      // optional is set, so even an empty path string counts. The log keeps the cause, while the
      // user sees just the request to pick the file again.
      system::log_line("mail", "mail_send refused: an attachment named by its path");
      return std::unexpected(std::string(system::ui_is_korean() ? "첨부 파일을 다시 골라 주세요." : "Pick the attachment again."));
    }
  // The lambda is mutable so the request, which may hold whole files as text, can be moved into
  // the send call. After one run the captured request is spent, so this body must not be run
  // twice.
  return mail_body("mail_send", [request = std::move(*request)]() mutable -> CommandResult {
    const fs::path data = system::data_dir();
    // The accounts are loaded first, and a failure here returns before anything is sent.
    auto accounts = mail::load_mail_accounts(data);
    if (!accounts) return std::unexpected(accounts.error());
    auto sent = mail::send_mail_draft(data, *accounts, std::move(request), "");
    if (!sent) return std::unexpected(sent.error());
    // The window gets the sent mail in the same summary type that describes mails elsewhere, so
    // the fields are copied one by one. Fields not named here keep their defaults; a new summary
    // field that matters for sent mail must be added to this list.
    mail::MailSummary m;
    m.id = sent->id;
    m.account_id = sent->account_id;
    m.account_email = sent->account_email;
    m.folder = sent->folder;
    m.role = sent->role;
    m.message_id = sent->message_id;
    m.subject = sent->subject;
    m.from_name = sent->from_name;
    m.from_addr = sent->from_addr;
    m.to_addrs = sent->to_addrs;
    m.date = sent->date_ms;
    m.snippet = sent->snippet;
    m.has_attachments = sent->has_attachments;
    m.synced_at = sent->synced_at;
    return Json(m);
  });
}

// ---- accounts and set-up ----

CommandResult mail_site(const Json&) { return Json(mail::read_mail_site(system::data_dir())); }

// Saved directly on the calling thread, without a body on the pool; the text is passed on as
// typed, and an error from saving it is answered unchanged.
CommandResult set_mail_site(const Json& args) {
  auto typed = shell::required_arg<std::string>(args, "typed", "set_mail_site");
  if (!typed) return std::unexpected(typed.error());
  return answer(mail::save_mail_site(system::data_dir(), *typed));
}

CommandResult mail_presets(const Json&) {
  Json rows = Json::array();
  for (const mail::MailPreset& p : mail::mail_presets()) {
    // Built as an array up front, so a preset without domains yields [] and not null.
    Json domains = Json::array();
    for (std::string_view d : p.domains) domains.push_back(d);
    rows.push_back(Json{{"id", p.id},
                        {"name", p.label},
                        {"domains", std::move(domains)},
                        {"imapHost", p.imap_host},
                        {"imapPort", p.imap_port},
                        {"imapTls", mail::mail_tls_text(p.imap_tls)},
                        {"smtpHost", p.smtp_host},
                        {"smtpPort", p.smtp_port},
                        {"smtpTls", mail::mail_tls_text(p.smtp_tls)},
                        {"webmail", p.web_mail}});
  }
  return rows;
}

CommandResult mail_accounts(const Json&) {
  return run_blocking("mail_accounts", [] { return answer(mail::mail_folder_counts(system::data_dir())); });
}

// The input record, as an object by its keys or as an array of its eleven fields in order.
constexpr std::array<std::string_view, 11> kInputKeys = {"label",    "email",    "provider", "imapHost",
                                                         "imapPort", "imapTls",  "smtpHost", "smtpPort",
                                                         "smtpTls",  "username", "password"};

// Brings both accepted forms to one array of field pointers, so a single loop can read the values.
// For example, imapPort is at position 4 in the array form and is looked up by its key in the
// object form; either way it ends in fields[4]. A null pointer means the key was missing.
std::expected<mail::AccountInput, std::string> read_account_input(const Json& value) {
  // The braces set each pointer to null, which the loop below relies on. The pointers refer into
  // the caller's value, so they must not outlive this call.
  std::array<const Json*, 11> fields{};
  if (value.is_array()) {
    // The array form has no names to tell fields apart, so its length must be exact: ten or twelve
    // elements are refused. It follows that no field counts as missing in this form.
    if (value.size() != kInputKeys.size())
      return std::unexpected(shell::invalid_length_reason(value.size(), "struct AccountInput with 11 elements"));
    for (std::size_t i = 0; i < fields.size(); ++i) fields[i] = &value[i];
  } else if (value.is_object()) {
    // Looks up the known keys only, so extra keys in the object are ignored.
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (auto it = value.find(kInputKeys[i]); it != value.end()) fields[i] = &*it;
  } else {
    return std::unexpected(
        fmt::format("invalid type: {}, expected struct AccountInput", shell::describe_json_value(value)));
  }
  mail::AccountInput in;
  // Runs parallel to kInputKeys, so both lists must change together. The null entries at positions
  // 4, 5, 7 and 8 mark the ports and TLS words, which the loop handles by key because they are not
  // plain strings.
  std::string* texts[] = {&in.label, &in.email, &in.provider, &in.imap_host, nullptr, nullptr,
                          &in.smtp_host, nullptr, nullptr, &in.username, &in.password};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Json* field = fields[i];
    const std::string_view key = kInputKeys[i];
    // Email and password are the fields that must be given. The others keep the defaults of
    // AccountInput when missing.
    if (!field) {
      if (key == "email" || key == "password") return std::unexpected(shell::missing_field_reason(key));
      continue;
    }
    if (texts[i]) {
      auto text = shell::read_json_as<std::string>(*field);
      if (!text) return std::unexpected(text.error());
      *texts[i] = std::move(*text);
    } else if (key == "imapPort" || key == "smtpPort") {
      // Read as a 16-bit number, the range of a port. A null is not skipped here, unlike for the
      // TLS words: it goes to the number reader.
      auto port = shell::read_json_as<std::uint16_t>(*field);
      if (!port) return std::unexpected(port.error());
      (key == "imapPort" ? in.imap_port : in.smtp_port) = *port;
    } else if (!field->is_null()) {
      // Reached for the two TLS keys alone, and a null has already been let through as if the key
      // were missing. An unknown word is refused along with the list of accepted ones.
      auto word = shell::read_json_as<std::string>(*field);
      if (!word) return std::unexpected(word.error());
      auto tls = mail::mail_tls_from_text(*word);
      if (!tls) return std::unexpected(shell::unknown_variant_reason(*word, kTlsWords));
      (key == "imapTls" ? in.imap_tls : in.smtp_tls) = *tls;
    }
  }
  return in;
}

CommandResult mail_add_account(const Json& args) {
  auto given = shell::required_arg<Json>(args, "input", "mail_add_account");
  if (!given) return std::unexpected(given.error());
  auto input = read_account_input(*given);
  if (!input) return std::unexpected(shell::invalid_args("input", "mail_add_account", input.error()));
  // The input is moved into the body, password included, and is not used here afterwards.
  return run_blocking("mail_add_account", [input = std::move(*input)] {
    return answer(mail::add_mail_account(system::data_dir(), input));
  });
}

Json issue_record(const hub::Issue& issue) { return wire::issue_view_json(wire::issue_view(issue, {})); }

// A mail becomes an issue; when its files could not come along the issue stays and says why.
CommandResult mail_make_issue(const Json& args) {
  auto project = shell::required_arg<std::string>(args, "project", "mail_make_issue");
  if (!project) return std::unexpected(project.error());
  auto id = shell::required_arg<std::int64_t>(args, "id", "mail_make_issue");
  if (!id) return std::unexpected(id.error());
  // The hub is found before the body starts, so a project without one is refused here and no issue
  // is made.
  auto hub = hub_dir_of_project(*project);
  if (!hub) return std::unexpected(hub.error());
  return mail_body("mail_make_issue", [hub = *hub, id = *id]() -> CommandResult {
    auto made = mail::make_issue_from_mail(system::data_dir(), hub, id, system::ui_is_korean() ? "나" : "Me");
    if (!made) return std::unexpected(made.error());
    // The count is taken from the issue after the copying, not from the mail, so it shows what
    // really arrived. When problem is not null the issue exists all the same, and the caller
    // should not treat the answer as a failure.
    return Json{{"issue", issue_record(made->issue)},
                {"files", hub::issue_attachments(hub, made->issue).size()},
                {"problem", made->files_warning ? Json(*made->files_warning) : Json(nullptr)}};
  });
}

CommandResult mail_attach_to_issue(const Json& args) {
  constexpr std::string_view kName = "mail_attach_to_issue";
  auto project = shell::required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto id = shell::required_arg<std::int64_t>(args, "id", kName);
  if (!id) return std::unexpected(id.error());
  auto index = shell::required_arg<std::uint64_t>(args, "index", kName);
  if (!index) return std::unexpected(index.error());
  // The attachment's index is read as unsigned while the mail and issue numbers are signed, so a
  // negative index is refused as an argument.
  auto number = shell::required_arg<std::int64_t>(args, "issue", kName);
  if (!number) return std::unexpected(number.error());
  auto hub = hub_dir_of_project(*project);
  if (!hub) return std::unexpected(hub.error());
  return mail_body(kName, [hub = *hub, id = *id, index = *index, number = *number]() -> CommandResult {
    // The mail is loaded again from the store by its id, so the attachment is taken from stored
    // data and not from anything the window sent.
    auto m = mail::read_mail_message(system::data_dir(), id, false);
    if (!m) return std::unexpected(m.error());
    auto attached = mail::attach_mail_file_to_issue(system::data_dir(), hub, *m, static_cast<std::size_t>(index), number);
    if (!attached) return std::unexpected(attached.error());
    // The call returns a pair; the window gets the issue from its first half, in the same form
    // that mail_make_issue uses.
    return issue_record(attached->first);
  });
}

// A local copy of the attached file goes to the desktop's default application; a program
// or a mail store file is shown in its folder instead.
CommandResult mail_open_attachment(const Json& args) {
  auto id = shell::required_arg<std::int64_t>(args, "id", "mail_open_attachment");
  if (!id) return std::unexpected(id.error());
  auto index = shell::required_arg<std::uint64_t>(args, "index", "mail_open_attachment");
  if (!index) return std::unexpected(index.error());
  // Works in two steps: this body produces the local copy and answers its path, and the choice
  // between opening and revealing is made outside it. If the copy fails, the error is returned and
  // nothing is opened.
  auto local = mail_body("mail_open_attachment", [id = *id, index = *index]() -> CommandResult {
    auto m = mail::read_mail_message(system::data_dir(), id, false);
    if (!m) return std::unexpected(m.error());
    auto path = mail::open_mail_attachment(system::data_dir(), *m, static_cast<std::size_t>(index));
    if (!path) return std::unexpected(path.error());
    return Json(system::utf8_lossy(path->string()));
  });
  if (!local) return local;
  // The body above answers a string whenever it succeeds, which makes this conversion valid.
  const std::string path = local->get<std::string>();
  // Judged by the file name alone, without the folders, while the check for programs gets the full
  // path. Either one being true is enough to keep the file from being opened.
  const bool mail_store = is_mail_store_file(fs::path(path).filename().string());
  if (!opens_folder_instead(path) && !mail_store) {
    // Capturing by reference works because the call hands back the body's own result, so the body
    // has finished while path is still alive.
    auto opened = mail_body("mail_open_attachment", [&]() -> CommandResult {
      if (auto done = open_with_default_app(path); !done) return std::unexpected(done.error());
      return Json(nullptr);
    });
    if (!opened) return opened;
    // Indexes count from 0 but people count from 1, so index 0 is logged as attached file 1.
    system::log_line("mail", fmt::format("mail {}: attached file {} opened", *id, *index + 1));
    return Json{{"path", path}, {"opened", true}};
  }
  // If both checks hold, the log gives the mail store reason, since that flag picks the wording.
  system::log_line("mail", fmt::format("mail {}: attached file {} {}, shown in its folder instead", *id, *index + 1,
                                       mail_store ? "would open an external mail app" : "would run"));
  // Runs under the name reveal_path and with the default options, unlike the bodies above that
  // turn reports off. A failure to show the folder is returned as the command's own failure.
  auto shown = run_body("reveal_path", {}, [&]() -> CommandResult {
    if (auto done = reveal_in_file_manager(path); !done) return std::unexpected(done.error());
    return Json(nullptr);
  });
  if (!shown) return shown;
  // With opened false the window can tell that the file was shown in its folder, since the path
  // alone looks the same in both cases.
  return Json{{"path", path}, {"opened", false}};
}

// The attached file's bytes for the window's preview, handed over as they are.
CommandResult mail_preview_attachment(const Json& args) {
  auto id = shell::required_arg<std::int64_t>(args, "id", "mail_preview_attachment");
  if (!id) return std::unexpected(id.error());
  auto index = shell::required_arg<std::uint64_t>(args, "index", "mail_preview_attachment");
  if (!index) return std::unexpected(index.error());
  return mail_body("mail_preview_attachment", [id = *id, index = *index]() -> CommandResult {
    auto m = mail::read_mail_message(system::data_dir(), id, false);
    if (!m) return std::unexpected(m.error());
    auto preview = mail::preview_mail_attachment(system::data_dir(), *m, static_cast<std::size_t>(index));
    if (!preview) return std::unexpected(preview.error());
    // Goes out as a bytes answer instead of a JSON value like most results here, so the caller
    // must expect raw content on success and an error text on failure.
    return bytes_answer_freeing(preview->bytes);
  });
}

// The user picks where the attached file goes; null when the save window was closed.
CommandResult mail_save_attachment(const Json& args) {
  auto id = shell::required_arg<std::int64_t>(args, "id", "mail_save_attachment");
  if (!id) return std::unexpected(id.error());
  auto index = shell::required_arg<std::uint64_t>(args, "index", "mail_save_attachment");
  if (!index) return std::unexpected(index.error());
  // The mail is needed before the save window opens, because the suggested file name comes from
  // its attachment. The same loaded mail is used again for the saving.
  auto m = mail::read_mail_message(system::data_dir(), *id, false);
  if (!m) return std::unexpected(m.error());
  // Guards the subscript below, which does no range check. With three attachments, index 3 is
  // refused as attached file 4.
  if (*index >= m->attachments.size())
    return std::unexpected(fmt::format("Mail {} has no attached file {}.", *id, *index + 1));
  const std::string suggested = mail::attachment_file_name(m->attachments[*index].filename);
  const std::string title =
      system::ui_is_korean() ? "첨부 파일을 저장할 곳을 고르세요" : "Choose where to save the attached file";
  // The dialog has its own blocking call, separate from the saving. It has three outcomes: an
  // error, null when no place was chosen, or the chosen path as a string.
  auto chosen = run_blocking("mail_save_attachment", [&]() -> CommandResult {
    auto path = bodies::pick_save_dialog(title, suggested);
    if (!path) return std::unexpected(path.error());
    return *path ? Json(**path) : Json(nullptr);
  });
  // Error and null both leave here unchanged, so closing the window saves nothing and is not
  // reported as a failure. Past this line the value is a string.
  if (!chosen || chosen->is_null()) return chosen;
  const fs::path target = chosen->get<std::string>();
  // The references to the mail, index and target stay valid because this function waits for the
  // body's result before returning.
  return mail_body("mail_save_attachment", [&]() -> CommandResult {
    auto saved = mail::save_mail_attachment_as(system::data_dir(), *m, static_cast<std::size_t>(*index), target);
    if (!saved) return std::unexpected(saved.error());
    // Answers the path that the save reported, not the one chosen in the dialog, so the window
    // shows where the file was really written.
    return Json(system::utf8_lossy(saved->string()));
  });
}

// ---- agent reply ----

double seconds_since(std::chrono::steady_clock::time_point start) {
  // The steady clock keeps the logged durations right when the system time is changed during a
  // long reply.
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// An agent drafts a reply to a stored mail, told what the user asked, what the assistant
// remembers of their style and what the CRM knows of the sender. Nothing is stored.
CommandResult mail_agent_reply(const Json& args) {
  auto id = shell::required_arg<std::int64_t>(args, "id", "mail_agent_reply");
  if (!id) return std::unexpected(id.error());
  auto request = shell::optional_arg<std::string>(args, "request", "mail_agent_reply");
  if (!request) return std::unexpected(request.error());
  // A missing or null request becomes an empty string, which is passed to the prompt like any
  // other. The id and the text are copied, since the agent may take a while.
  return run_body("mail_agent_reply", {.reports = false}, [id = *id, asked = request->value_or("")]() -> CommandResult {
    const fs::path data = system::data_dir();
    auto m = mail::read_mail_message(data, id, false);
    if (!m) return std::unexpected(m.error());
    std::vector<std::string> facts;
    // Remembered facts are optional: without an assistant project, or when it has no path, the
    // list stays empty and the reply is still written.
    if (auto assistant = mission::find_assistant_project(hub::list_project_hubs(data)); assistant && assistant->path)
      facts = project::read_memory_rules(*assistant->path);
    const auto crm = crm::sender_crm_context(data, m->from_addr);
    const std::string prompt = project::mail_reply_prompt(*m, m->account_email, asked, facts, crm);
    // Logs sizes, the number of facts and whether CRM data was found, but not the text of the
    // mail, the request or the prompt.
    system::log_line("mail", fmt::format("mail {}: agent reply asked ({} characters, user request {}, {} memory fact(s), "
                                         "crm={})",
                                         id, system::utf8_char_count(prompt),
                                         system::utf8_char_count(project::reply_request_text(asked)), facts.size(),
                                         crm ? "true" : "false"));
    // Started after the prompt is built, so the logged seconds leave out the time spent reading
    // the mail, the memory and the CRM.
    const auto start = std::chrono::steady_clock::now();
    auto reply = mission::claude_reply(prompt);
    if (!reply) {
      system::log_line("mail", fmt::format("mail {}: agent reply failed after {:.1f}s: {}", id, seconds_since(start),
                                           reply.error()));
      return std::unexpected(reply.error());
    }
    // Cleaning can leave nothing usable. That is answered as an error, so the window does not put
    // an empty text in place of the user's draft.
    auto cleaned = project::clean_reply_text(*reply);
    if (!cleaned) {
      system::log_line("mail", fmt::format("mail {}: agent reply came back empty", id));
      return std::unexpected(std::string("The agent returned an empty reply. Press it again."));
    }
    system::log_line("mail", fmt::format("mail {}: agent reply of {} characters written in {:.1f}s", id,
                                         system::utf8_char_count(*cleaned), seconds_since(start)));
    return Json(*cleaned);
  });
}

// Each row holds the command name, its argument names joined by commas, and the function. The
// argument names repeat the keys the functions read, so renaming one means changing both places;
// optional ones such as accountId and request are listed too.
const shell::CommandRow kRows[] = {
    {"mail_site", "", mail_site},
    {"set_mail_site", "typed", set_mail_site},
    {"mail_presets", "", mail_presets},
    {"mail_accounts", "", mail_accounts},
    {"mail_add_account", "input", mail_add_account},
    {"mail_messages", "query", mail_messages},
    {"mail_message", "id,markRead", mail_message},
    {"mail_mark", "id,action", mail_mark},
    {"mail_mark_many", "ids,action", mail_mark_many},
    {"mail_mark_matching", "query,action", mail_mark_matching},
    {"mail_search_server", "accountId,mailbox,words", mail_search_server},
    {"mail_fetch_older", "accountId,mailbox", mail_fetch_older},
    {"mail_sync", "accountId", mail_sync},
    {"mail_remove_account", "id", mail_remove_account},
    {"mail_unread_count", "", mail_unread_count},
    {"mail_drafts", "", mail_drafts},
    {"mail_save_draft", "input", mail_save_draft},
    {"mail_delete_draft", "id", mail_delete_draft},
    {"mail_send", "request", mail_send},
    {"mail_make_issue", "project,id", mail_make_issue},
    {"mail_attach_to_issue", "project,id,index,issue", mail_attach_to_issue},
    {"mail_open_attachment", "id,index", mail_open_attachment},
    {"mail_preview_attachment", "id,index", mail_preview_attachment},
    {"mail_save_attachment", "id,index", mail_save_attachment},
    {"mail_agent_reply", "id,request", mail_agent_reply},
};

}  // namespace

// The span points at a constant array that lives as long as the program, so callers may keep it.
std::span<const shell::CommandRow> mail_commands() { return kRows; }

}  // namespace bm::app::commands
