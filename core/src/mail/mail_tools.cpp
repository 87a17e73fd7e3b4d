/*
 * Answers an agent's mail tool calls with text: listing, reading, marking, sending and saving
 * attachments. mail_tool_call runs run_mail_tool, which opens the accounts and passes the call to
 * the function for its tool. Those functions read loosely typed JSON arguments through shared
 * helpers and return either the answer or an error sentence for the agent. An error that starts
 * with kLocked means a locked key store; mail_tool_call then waits for it and runs the tool once
 * more. The mail numbers in the answers are what later calls take back to name a mail.
 */
#include "mail/mail_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <optional>

#include "mail/addresses.h"
#include "mail/agent_send.h"
#include "mail/attachment_paths.h"
#include "mail/attachments.h"
#include "mail/changes.h"
#include "mail/fetch_jobs.h"
#include "mail/html_text.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"
#include "vault/keyring_wait.h"
#include "system/tool_argument.h"

namespace bm::mail {
namespace fs = std::filesystem;
namespace {

// A locked key store is recognised by this beginning of an error text, so it must match the errors
// of the account store and the mail jobs letter for letter; otherwise there is no wait and no
// second try.
constexpr std::string_view kLocked = "The Keychain is locked";
constexpr std::size_t kMaxBodyChars = 20000;
// Seven days: 7 x 86,400,000 ms. The note in mail_list gives the 7 as a number of its own, so both
// must change together.
constexpr std::int64_t kOldMailMs = 604800000;
// An account last synced 121 s ago or longer makes mail_list fetch again; one synced 120 s ago
// does not.
constexpr std::int64_t kSyncDueMs = 121000;
constexpr int kListWaitSeconds = 5;
constexpr std::size_t kSnippetChars = 120;

constexpr std::string_view kLockedMessage =
    "The Keychain is locked, so Brindlemor cannot open the mail accounts. A notice with 'Open keyring' is in the "
    "Brindlemor app: ask the user to press it, then call this again. Do not ask them to connect the account again.";
constexpr std::string_view kNoAccount =
    "No mail account is connected to Brindlemor yet. Ask the user to connect one on Brindlemor's Mail page (the Mail "
    "button in the app; Gmail, iCloud, Outlook, Naver, Daum and any IMAP/SMTP mail work), then call this again.";
constexpr std::string_view kSessionHint =
    "Run this agent in the desktop login session where the Brindlemor app runs, with its Secret Service (GNOME "
    "Keyring or KWallet) running and unlocked, so DBUS_SESSION_BUS_ADDRESS reaches it.";

void log_mail(const std::string& line) { system::log_line("mail", line); }

std::optional<std::int64_t> parse_signed(std::string_view text) {
  // from_chars takes a minus but no plus, so a plus is removed first. It also stops at the first
  // character that is no digit, which is why the end is compared: "12a" gives nothing, and so does
  // a number beyond 64 bits.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text == "-") return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::int64_t truncate_saturating(double value) {
  if (std::isnan(value)) return 0;
  // Casting a double outside the range of int64 is undefined, so both ends are caught first. The
  // literal here has no exact double and rounds up to 2^63, one above the largest int64, hence the
  // >=. Inside the range the fraction is dropped: 12.9 gives 12 and -12.9 gives -12.
  if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

bool is_old_mail(std::int64_t date, std::int64_t synced_at) {
  // A date or sync time of zero or below does not count as old. A gap of exactly seven days is not
  // old yet; one millisecond more is.
  return date > 0 && synced_at > 0 && synced_at - date > kOldMailMs;
}

[[nodiscard]] std::expected<MailMessage, std::string> mail_number_arg(const Json& args, std::string_view key,
                                                                      const fs::path& data) {
  // Shared by the tools that take a single mail number. An unusable number and a number without a
  // mail get different errors, so the agent can tell whether to mend the argument or to list
  // again.
  auto number = int_arg(args, key);
  if (!number)
    return std::unexpected(
        system::argument_problem(args, key, system::ArgumentKind::number, ": the number of a mail from mail_list"));
  auto message = read_mail_message(data, *number, false);
  if (!message) return std::unexpected(fmt::format("There is no mail {}. mail_list shows the numbers.", *number));
  return message;
}

std::string cut_to_chars(std::string body) {
  if (system::utf8_char_count(body) <= kMaxBodyChars) return body;
  std::size_t at = 0;
  for (std::size_t chars = 0; at < body.size() && chars < kMaxBodyChars; ++chars) {
    // Steps over a lead byte and the continuation bytes (10xxxxxx) behind it, so the cut does not
    // split a character; a three-byte Hangul syllable counts as one.
    ++at;
    while (at < body.size() && (static_cast<unsigned char>(body[at]) & 0xC0) == 0x80) ++at;
  }
  body.resize(at);
  return body + fmt::format("\n… (cut at {} characters)", kMaxBodyChars);
}

std::expected<std::string, std::string> mail_read(const MailToolCall& call) {
  auto message = mail_number_arg(call.arguments, "id", call.data);
  if (!message) return std::unexpected(message.error());
  const MailMessage& m = *message;
  // Reading marks the mail read unless keep_unread is true, and a mail already read is not
  // touched. A failure to mark is dropped on purpose, as the text can still be given.
  if (bool_arg(call.arguments, "keep_unread") != true && m.unread)
    (void)mark_mail_message(call.data, m.id, MailAction::Read);
  std::string body = m.body_text;
  if (system::trim(body).empty()) body = decode_html_entities(m.body_html);
  body = cut_to_chars(std::move(body));
  std::vector<std::string> lines;
  lines.push_back(fmt::format("[{}] {} (mail:{})", m.id, m.subject, m.id));
  lines.push_back(fmt::format("from: {}", format_sender(m.from_name, m.from_addr)));
  lines.push_back(fmt::format("to: {}", m.to_addrs));
  if (!m.cc_addrs.empty()) lines.push_back(fmt::format("cc: {}", m.cc_addrs));
  std::string old_note =
      is_old_mail(m.date, m.synced_at) ? fmt::format("  kept: {} (old mail)", format_local_minute(m.synced_at)) : "";
  lines.push_back(fmt::format("date: {}{}  account: {}  folder: {}", format_local_minute(m.date), old_note,
                              m.account_email, m.role));
  std::vector<std::string> names;
  for (const auto& a : m.attachments)
    if (!a.filename.empty()) names.push_back(a.filename);
  if (!names.empty()) lines.push_back(fmt::format("attachments: {}", fmt::join(names, ", ")));
  log_mail(fmt::format("{} read mail {}", call.caller, m.id));
  return fmt::format("{}\n\n{}", fmt::join(lines, "\n"), body);
}

std::optional<MailAction> action_of(std::string_view word) {
  static constexpr std::pair<std::string_view, MailAction> kWords[] = {
      {"read", MailAction::Read},     {"unread", MailAction::Unread},   {"star", MailAction::Star},
      {"unstar", MailAction::Unstar}, {"archive", MailAction::Archive}, {"trash", MailAction::Trash}};
  for (auto [name, action] : kWords)
    if (name == word) return action;
  return std::nullopt;
}

std::expected<std::string, std::string> mail_mark(const MailToolCall& call, const std::vector<FolderCounts>& accounts) {
  const Json& args = call.arguments;
  const std::string word = system::to_lower(str_arg(args, "action"));
  auto action = action_of(word);
  if (!action) return std::unexpected(std::string("action is read, unread, star, unstar, archive or trash."));
  // The first of id, ids and the filters that is given decides, and the others are not looked at.
  // An explicit null counts as not given.
  if (auto id = args.find("id"); id != args.end() && !id->is_null()) {
    auto message = mail_number_arg(args, "id", call.data);
    if (!message) return std::unexpected(message.error());
    auto changed = mark_mail_message(call.data, message->id, *action);
    if (!changed || !*changed) return std::unexpected(fmt::format("Mail {} could not be marked {}.", message->id, word));
    log_mail(fmt::format("{} marked mail {} {}", call.caller, message->id, word));
    return fmt::format("mail [{}] marked {}", message->id, word);
  }
  if (auto ids = args.find("ids"); ids != args.end() && !ids->is_null()) {
    if (!ids->is_array()) return std::unexpected(std::string("\"ids\" must be an array of mail numbers from mail_list."));
    // The entries are all read before anything is marked, so one bad entry refuses the whole call
    // and leaves the mails as they were. 12, 12.0 and "12" each give 12.
    std::vector<std::int64_t> numbers;
    for (const Json& entry : *ids) {
      std::optional<std::int64_t> n;
      if (entry.is_number_unsigned()) n = truncate_saturating(entry.get<double>());
      else if (entry.is_number_integer()) n = entry.get<std::int64_t>();
      else if (entry.is_number_float()) n = truncate_saturating(entry.get<double>());
      else if (entry.is_string()) n = parse_signed(system::trim(entry.get_ref<const std::string&>()));
      if (!n) return std::unexpected(std::string("Each entry in \"ids\" must be a mail number from mail_list."));
      numbers.push_back(*n);
    }
    auto marked = mark_mail_messages(call.data, std::move(numbers), *action);
    if (!marked) return std::unexpected(marked.error());
    log_mail(fmt::format("{} bulk marked {} mail(s) {} by ids", call.caller, *marked, word));
    return fmt::format("marked {} mail(s) {}", *marked, word);
  }
  const std::string account = str_arg(args, "account");
  const std::string folder = str_arg(args, "folder");
  const std::string from = str_arg(args, "from");
  const std::string search = str_arg(args, "search");
  const auto unread = bool_arg(args, "unread");
  // A call with nothing but an action is refused here, before the folder falls back to the inbox
  // below; otherwise such a call would mark the inbox of every account.
  if (account.empty() && folder.empty() && from.empty() && search.empty() && !unread)
    return std::unexpected(std::string(
        "Give \"id\", \"ids\", or at least one filter (\"account\", \"folder\", \"from\", \"search\", \"unread\")."));
  auto picked = pick_account(accounts, account);
  if (!picked) return std::unexpected(picked.error());
  MailFilter filter;
  if (*picked) filter.account = (*picked)->account.id;
  filter.folder = folder.empty() ? std::string("inbox") : folder;
  if (!from.empty()) filter.from = from;
  if (!search.empty()) filter.search = search;
  filter.unread_only = unread == true;
  auto marked = mark_matching_messages(call.data, filter, *action);
  if (!marked) return std::unexpected(marked.error());
  log_mail(fmt::format("{} bulk marked {} mail(s) {} in {} (account={}, from={}, search={}, unread={})", call.caller,
                       *marked, word, *filter.folder, *picked ? (*picked)->account.email : "all",
                       from.empty() ? "-" : from, search.empty() ? "-" : search, filter.unread_only));
  return fmt::format("marked {} mail(s) {}", *marked, word);
}

// Wall time, because it is compared with the stored last_sync_ms. The deadline in mail_list uses
// the steady clock instead, which a change of the system time does not move.
std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}


std::vector<std::string> mail_list_lines(const std::vector<MailSummary>& listed, bool show_account,
                                         bool after_id_given) {
  std::vector<std::string> lines;
  for (const MailSummary& m : listed) {
    std::string who = m.role == "drafts" || m.role == "sent" ? fmt::format("to {}", m.to_addrs)
                                                             : format_sender(m.from_name, m.from_addr);
    std::vector<std::string> tags;
    if (m.unread) tags.emplace_back("unread");
    if (m.starred) tags.emplace_back("starred");
    if (m.has_attachments) tags.emplace_back("attachments");
    // With after_id an agent asks for what came in since, and old mail fetched late also has a
    // high number; the tag tells the two apart. Listings without after_id go untagged.
    if (after_id_given && is_old_mail(m.date, m.synced_at))
      tags.push_back(fmt::format("old mail, kept {}", format_local_minute(m.synced_at)));
    std::string line = fmt::format("[{}] {} · {} · {}", m.id, format_local_minute(m.date), who, m.subject);
    if (!tags.empty()) line += fmt::format(" · {}", fmt::join(tags, ", "));
    if (show_account) line += fmt::format(" · {}", m.account_email);
    line += fmt::format(" (mail:{})", m.id);
    if (std::string_view snippet = system::trim(m.snippet); !snippet.empty())
      line += fmt::format(" — {}", system::utf8_first_chars(snippet, kSnippetChars));
    lines.push_back(std::move(line));
  }
  return lines;
}

std::size_t count_old_mail(const std::vector<MailSummary>& listed) {
  return static_cast<std::size_t>(
      std::count_if(listed.begin(), listed.end(), [](const MailSummary& m) { return is_old_mail(m.date, m.synced_at); }));
}

// What one server job of mail_list came to: a refusal of the whole tool, or nothing.
std::optional<std::string> take_job(const MailJobOutcome& outcome, const std::string& caller, std::string_view what,
                                    std::string note, std::vector<std::string>& problems,
                                    std::vector<std::string>& notes) {
  if (outcome.state == MailJobOutcome::State::running) {
    log_mail(fmt::format("mail_list by {}: {} still running after {} s, the kept mail is listed", caller, what,
                         kListWaitSeconds));
    notes.push_back(std::move(note));
  } else if (outcome.state == MailJobOutcome::State::failed) {
    // A locked key store ends the whole tool, and the unchanged text lets mail_tool_call wait and
    // try again. Other failures only become a line in the answer, so the kept mail is still
    // listed.
    if (outcome.error.starts_with(kLocked)) return outcome.error;
    problems.push_back(outcome.error);
  }
  return std::nullopt;
}

// The order is sync, older mail, local list, server search. The first two come before the list is
// read so that what they bring is in it. The search comes after, as it runs only when the list is
// short, and the list is read a second time if the search found something.
std::expected<std::string, std::string> mail_list(const MailToolCall& call, const std::vector<FolderCounts>& accounts) {
  const Json& args = call.arguments;
  auto picked = pick_account(accounts, str_arg(args, "account"));
  if (!picked) return std::unexpected(picked.error());
  const std::optional<std::string> account_id =
      *picked ? std::optional<std::string>((*picked)->account.id) : std::nullopt;
  std::string folder = str_arg(args, "folder");
  if (folder.empty()) folder = "inbox";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kListWaitSeconds);
  // The server jobs share one budget of five seconds. After a sync of 4 s the fetch of older mail
  // gets at most 1 s, and once the time is used up this gives zero, not a negative span.
  auto left = [&] {
    return std::max(std::chrono::nanoseconds(0), std::chrono::nanoseconds(deadline - std::chrono::steady_clock::now()));
  };
  std::vector<std::string> problems;
  std::vector<std::string> notes;

  const std::int64_t now = wall_ms();
  bool due = false;
  // One stale account among those asked for is enough to make the sync due. A last_sync_ms of 0
  // counts as stale.
  for (const auto& a : accounts)
    if ((!account_id || a.account.id == *account_id) && now - a.account.last_sync_ms >= kSyncDueMs) due = true;
  // An explicit true or false overrides the age of the last sync; a value that bool_arg cannot
  // read counts as not given.
  if (bool_arg(args, "sync").value_or(due)) {
    MailJobOutcome sync = fetch_mail_with_deadline(call.data, account_id, left());
    if (auto refused = take_job(sync, call.caller, "sync",
                                fmt::format("new mail is still being fetched from the server (over {} s so far, it "
                                            "goes on in the background): these are the mails already kept here; "
                                            "mail_list again in a minute shows what arrives",
                                            kListWaitSeconds),
                                problems, notes))
      return std::unexpected(*refused);
    // Replacing the list loses nothing: take_job adds to problems only for a failed job, so it is
    // still empty here.
    if (sync.state == MailJobOutcome::State::finished) problems = sync.result.problems;
  }

  std::int64_t limit = std::clamp<std::int64_t>(int_arg(args, "limit").value_or(20), 1, 100);
  const auto after_id = int_arg(args, "after_id");
  const std::string from = str_arg(args, "from");
  const std::string search = str_arg(args, "search");
  const bool unread = bool_arg(args, "unread") == true;
  const std::int64_t offset = std::max<std::int64_t>(int_arg(args, "offset").value_or(0), 0);

  if (bool_arg(args, "older") == true) {
    MailJobOutcome older = fetch_older_mail_with_deadline(call.data, account_id, folder, left());
    if (auto refused = take_job(older, call.caller, "older mail",
                                "older mail is still being fetched from the server in the background: mail_list with "
                                "older true again in a minute lists it",
                                problems, notes))
      return std::unexpected(*refused);
    if (older.state == MailJobOutcome::State::finished) {
      // A reported problem may mean that part of the mail was not looked at, so then nothing is
      // said about the server having no more.
      if (older.result.flag && older.result.problems.empty()) notes.emplace_back("nothing older on the server");
      if (older.result.count > 0) notes.push_back(fmt::format("{} older message(s) fetched", older.result.count));
      problems.insert(problems.end(), older.result.problems.begin(), older.result.problems.end());
    }
  }

  MailFilter filter;
  filter.account = account_id;
  filter.folder = folder;
  if (!from.empty()) filter.from = from;
  if (!search.empty()) filter.search = search;
  filter.unread_only = unread;
  filter.limit = limit;
  filter.offset = offset;
  filter.after_id = after_id;
  auto listed = list_mail_messages(call.data, filter);
  if (!listed) return std::unexpected(listed.error());

  // search goes before from as the text looked for on the server. A full page needs no more
  // matches, and with after_id older ones are not wanted.
  const std::string wanted = search.empty() ? from : search;
  if (!wanted.empty() && static_cast<std::int64_t>(listed->size()) < limit && !after_id) {
    MailJobOutcome found = search_mail_with_deadline(call.data, account_id, folder, wanted, left());
    if (auto refused = take_job(found, call.caller, "server search",
                                "the server is still being searched for older matches in the background: the same "
                                "mail_list again in a minute adds what it finds",
                                problems, notes))
      return std::unexpected(*refused);
    if (found.state == MailJobOutcome::State::finished) {
      problems.insert(problems.end(), found.result.problems.begin(), found.result.problems.end());
      if (found.result.count > 0) {
        // The same filter is used again, so the fetched matches fall into place and limit and
        // offset still hold.
        auto again = list_mail_messages(call.data, filter);
        if (!again) return std::unexpected(again.error());
        listed = std::move(again);
        notes.push_back(fmt::format("{} older match(es) fetched from the server", found.result.count));
      }
    }
  }

  std::vector<std::string> lines = mail_list_lines(*listed, !account_id && accounts.size() > 1, after_id.has_value());
  if (after_id) {
    if (std::size_t old = count_old_mail(*listed); old > 0) {
      notes.push_back(fmt::format("{} of these are old mail: received over {} days before they were kept here, they "
                                  "came in under new numbers but are not new arrivals (marked old mail)",
                                  old, 7));
      log_mail(fmt::format("mail_list after {} by {}: {} of {} are old mail", *after_id, call.caller, old,
                           listed->size()));
    }
  }
  const auto count = static_cast<std::int64_t>(listed->size());
  // A full page is taken as a sign of more. With limit 20 and offset 20 the line says "20 from 21"
  // and gives offset 40; if the mails happen to end there, that next page is empty.
  if (count > 0 && count == limit) {
    lines.push_back(fmt::format("({} from {}; give offset {} for the next, or older true for mail past the sync)", limit,
                                offset + 1, offset + count));
  } else if (count == 0) {
    lines.push_back(fmt::format("(no mail in {}{}{}{}{})", folder,
                                from.empty() ? "" : fmt::format(" from \"{}\"", from),
                                search.empty() ? "" : fmt::format(" matching \"{}\"", search), unread ? ", unread" : "",
                                after_id ? fmt::format(" after [{}]", *after_id) : ""));
  }
  log_mail(fmt::format("{} listed {} mail(s) in {} from {}", call.caller, count, folder, offset + 1));
  return fmt::format("accounts: {}{}{}\n{}", account_emails_text(accounts, account_id),
                     problems.empty() ? "" : fmt::format("\nnot fetched just now: {}", fmt::join(problems, "; ")),
                     notes.empty() ? "" : fmt::format("\n{}", fmt::join(notes, "; ")), fmt::join(lines, "\n"));
}

// The folders files are taken from: the caller's, or the process's current one when the
// caller named neither.
std::pair<std::optional<fs::path>, std::optional<fs::path>> file_folders(const MailToolCall& call) {
  // The current folder stands in as the project folder, the second of the pair, and the working
  // folder stays empty. If the current folder cannot be found out, both are empty.
  std::optional<fs::path> project = call.project_folder;
  if (!project && !call.working_folder) {
    std::error_code ec;
    fs::path here = fs::current_path(ec);
    if (!ec) project = here;
  }
  return {call.working_folder, project};
}

std::expected<std::string, std::string> mail_send(const MailToolCall& call, const std::vector<FolderCounts>& accounts) {
  const Json& args = call.arguments;
  std::string body;
  // The body does not go through str_arg, which would trim it and turn a number into text. Its
  // outer blank lines are kept, but a body of nothing but white space is refused.
  if (auto it = args.find("body"); it != args.end() && it->is_string()) body = it->get<std::string>();
  if (system::trim(body).empty())
    return std::unexpected(system::argument_problem(args, "body", system::ArgumentKind::text, ": the text of the mail"));
  std::optional<MailMessage> answered;
  if (auto it = args.find("reply_to"); it != args.end() && !it->is_null()) {
    auto m = mail_number_arg(args, "reply_to", call.data);
    if (!m) return std::unexpected(m.error());
    answered = std::move(*m);
  }
  std::string to = str_arg(args, "to");
  std::string subject = str_arg(args, "subject");
  std::optional<MailAccount> sender;
  if (std::string from = str_arg(args, "from"); !from.empty()) {
    auto picked = pick_account(accounts, from);
    if (!picked) return std::unexpected(picked.error());
    // pick_account gives an empty account only for an empty name, so this one holds a value.
    sender = (*picked)->account;
  }
  std::string in_reply_to;
  // The answered mail only fills gaps: a recipient, subject or sending account given in the call
  // stands.
  if (answered) {
    if (to.empty()) {
      // An answer to a mail the user sent goes on to that mail's recipients, not back to the user.
      bool from_user = std::any_of(accounts.begin(), accounts.end(), [&](const FolderCounts& a) {
        return system::to_lower_ascii(a.account.email) == system::to_lower_ascii(answered->from_addr);
      });
      to = from_user ? answered->to_addrs : format_sender(answered->from_name, answered->from_addr);
    }
    if (subject.empty())
      subject = system::to_lower(answered->subject).starts_with("re:") ? answered->subject
                                                                         : fmt::format("Re: {}", answered->subject);
    in_reply_to = answered->message_id;
    if (!sender)
      for (const auto& a : accounts)
        if (a.account.id == answered->account_id) sender = a.account;
  }
  if (to.empty())
    return std::unexpected(std::string(
        "Missing argument \"to\": the addresses to send to, or reply_to with the number of a mail to answer."));
  // Neither from nor an answered mail has settled the account. pick_reply_account is asked only
  // when there is a choice, and the first account is the last resort. run_mail_tool turns an empty
  // list away, so front() is valid.
  if (!sender) {
    if (accounts.size() == 1) {
      sender = accounts.front().account;
    } else {
      std::vector<std::string> ids;
      for (const auto& a : accounts) ids.push_back(a.account.id);
      auto known = pick_reply_account(call.data, ids, to, str_arg(args, "cc"));
      for (const auto& a : accounts)
        if (known && a.account.id == *known) sender = a.account;
      if (sender) {
        log_mail(fmt::format("{} sends from {}: the account that last exchanged mail with the recipient", call.caller,
                             sender->email));
      } else {
        sender = accounts.front().account;
        log_mail(fmt::format("{} sends from the first account of {}: none named and none known to the recipients",
                             call.caller, accounts.size()));
      }
    }
  }
  const std::string cc = str_arg(args, "cc");
  auto [working, project] = file_folders(call);
  std::vector<std::string> paths;
  if (auto it = args.find("attachments"); it != args.end() && !it->is_null()) {
    // A single path may come as plain text, where blank text means no attachment; a blank entry in
    // an array is refused instead.
    if (it->is_string()) {
      if (std::string one(system::trim(it->get_ref<const std::string&>())); !one.empty()) paths.push_back(one);
    } else if (it->is_array()) {
      for (const Json& entry : *it) {
        std::string text = entry.is_string() ? std::string(system::trim(entry.get_ref<const std::string&>())) : "";
        if (text.empty())
          return std::unexpected(std::string("Each entry in \"attachments\" must be a non-empty file path."));
        paths.push_back(std::move(text));
      }
      if (paths.size() > kMaxAttachments)
        return std::unexpected(fmt::format("A mail takes at most {} attachments.", kMaxAttachments));
    } else {
      return std::unexpected(std::string("\"attachments\" must be an array of file paths."));
    }
  }
  SendRequest request;
  request.to_addrs = to;
  request.cc_addrs = cc;
  request.subject = subject;
  request.body = body;
  request.in_reply_to = in_reply_to;
  // The paths are checked before the send starts, so one refused file means that no mail goes out.
  // The path sent is the one the check returned, not the text of the call.
  for (const std::string& p : paths) {
    auto checked = check_send_attachment(call.data, p, working, project);
    if (!checked) return std::unexpected(checked.error());
    OutgoingAttachment a;
    a.filename = checked->has_filename() ? checked->filename().string() : p;
    a.path = checked->string();
    request.attachments.push_back(std::move(a));
  }
  // The key is made from the recipients and subject as settled above, so values taken from the
  // answered mail are part of it. The send itself is handed over as a callable and happens only
  // when run_ledgered_mail_send calls it.
  auto key = mail_send_idempotency_key(args, send_environment(), to, cc, subject);
  const MailAccount account = *sender;
  return run_ledgered_mail_send(call.data, key, call.working_folder, call.caller, [&] {
    return send_mail_for_tool(call.data, account, request, call.caller);
  });
}

std::vector<std::string> saved_file_lines(const std::vector<fs::path>& paths, const std::vector<FetchedFile>& files) {
  std::vector<std::string> lines;
  // Path k is paired with file k, so the saved paths have to come in the order of the files.
  for (std::size_t k = 0; k < paths.size() && k < files.size(); ++k)
    lines.push_back(fmt::format("{} ({}, {} bytes)", paths[k].string(),
                                files[k].content_type.empty() ? "file" : files[k].content_type, files[k].bytes.size()));
  return lines;
}

std::expected<std::string, std::string> mail_attachment(const MailToolCall& call) {
  auto message = mail_number_arg(call.arguments, "id", call.data);
  if (!message) return std::unexpected(message.error());
  const MailMessage& m = *message;
  if (m.attachments.empty()) return std::unexpected(fmt::format("Mail {} has no attached files.", m.id));
  auto fetched = fetch_message_attachments(call.data, m);
  if (!fetched) return std::unexpected(fetched.error());
  // The fetched files are moved in here. From now on picked holds the bytes, which both the saving
  // and the size lines below need.
  auto picked = pick_attachments(std::move(*fetched), str_arg(call.arguments, "name"));
  if (!picked) return std::unexpected(picked.error());
  auto [working, project] = file_folders(call);
  auto target = resolve_attachment_path(call.data, str_arg(call.arguments, "path"), m.id, working, project);
  if (!target) return std::unexpected(target.error());
  auto written = save_attachment_files(*picked, target->path, target->is_folder);
  if (!written) return std::unexpected(written.error());
  log_mail(fmt::format("{} saved {} attached file(s) of mail {}", call.caller, written->size(), m.id));
  return fmt::format("saved {} file(s) of mail [{}]:\n{}", written->size(), m.id,
                     fmt::join(saved_file_lines(*written, *picked), "\n"));
}

// Inside by components, the folder itself included.
bool lies_inside(const fs::path& inner, const fs::path& outer) {
  // Comparing whole components keeps /home/ab out of /home/a: the second name differs, where a
  // comparison of the plain text would find a matching beginning.
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace

bool paths_equal(const fs::path& a, const fs::path& b) {
  // This compares names and does not look at the disk, so symlinks have to be resolved beforehand;
  // the check below passes paths built from canonical ones.
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// True when the folder is the project, lies in it, or lies in one of its git worktrees, which may
// stand elsewhere on the disk. The worktree case follows the links that git writes both ways: the
// worktree's .git file names an entry under the project's .git/worktrees, and the gitdir file of
// that entry names the worktree's .git. A path that does not exist or a link that does not read
// gives false.
bool folder_in_project_or_worktree(const fs::path& project, const fs::path& folder) {
  std::error_code ec;
  fs::path p = fs::canonical(project, ec);
  // Every absolute path lies inside the root, so a project there would let any folder pass.
  if (ec || p == p.root_path()) return false;
  fs::path c = fs::canonical(folder, ec);
  if (ec || !fs::is_directory(c, ec)) return false;
  if (lies_inside(c, p)) return true;
  fs::path git = fs::canonical(p / ".git", ec);
  if (ec) return false;
  const fs::path worktrees = git / "worktrees";
  fs::path d = c;
  // Climbs to the nearest folder that has a .git. symlink_status does not follow links, so a
  // symlink of that name ends the climb too and is then refused as no regular file.
  while (!fs::exists(fs::symlink_status(d / ".git", ec))) {
    if (!d.has_parent_path() || d.parent_path() == d) return false;
    d = d.parent_path();
  }
  if (!fs::is_regular_file(fs::symlink_status(d / ".git", ec))) return false;
  auto text = system::posix::read_file(d / ".git");
  if (!text) return false;
  std::string_view first = *text;
  first = first.substr(0, first.find('\n'));
  if (!first.starts_with("gitdir:")) return false;
  std::string rest(system::trim(first.substr(7)));
  // The entry may be written relative to the worktree, so such a path is joined to d, the folder
  // that holds the .git file, and not to the current folder.
  fs::path e = rest.starts_with('/') ? fs::path(rest) : d / rest;
  e = fs::canonical(e, ec);
  // A submodule also has a .git file, but that one leads to .git/modules and fails here.
  if (ec || !lies_inside(e, worktrees)) return false;
  auto back = system::posix::read_file(e / "gitdir");
  if (!back) return false;
  // The entry must name this folder back. A worktree copied to another place still has a .git file
  // that leads to the entry, but the entry names the first place, so the copy does not pass.
  fs::path named = fs::canonical(fs::path(std::string(system::trim(*back))).parent_path(), ec);
  return !ec && paths_equal(named, d);
}

std::string str_arg(const Json& args, std::string_view key) {
  // A number comes back as its JSON text, so a search for 2024 works like one for "2024". A
  // missing key, null, a boolean, an array or an object gives empty text, which the callers here
  // treat as not given.
  auto it = args.find(key);
  if (it == args.end()) return {};
  if (it->is_string()) return std::string(system::trim(it->get_ref<const std::string&>()));
  if (it->is_number()) return it->dump();
  return {};
}

std::optional<bool> bool_arg(const Json& args, std::string_view key) {
  // No value means absent or not readable, which lets a caller keep its own default or test for
  // true alone. 0 and 0.0 are false and other numbers true; a word outside the two lists below,
  // such as "on", gives no value.
  auto it = args.find(key);
  if (it == args.end()) return std::nullopt;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number_float()) return it->get<double>() != 0.0;
  if (it->is_number()) return it->dump() != "0";
  if (!it->is_string()) return std::nullopt;
  std::string word = system::to_lower_ascii(system::trim(it->get_ref<const std::string&>()));
  if (word == "1" || word == "yes" || word == "true") return true;
  if (word == "0" || word == "no" || word == "false") return false;
  return std::nullopt;
}

std::optional<std::int64_t> int_arg(const Json& args, std::string_view key) {
  auto it = args.find(key);
  if (it == args.end()) return std::nullopt;
  // Unsigned first: every integer the reader took as unsigned is also an "integer".
  if (it->is_number_unsigned()) return truncate_saturating(it->get<double>());
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_float()) return truncate_saturating(it->get<double>());
  if (!it->is_string()) return std::nullopt;
  std::string_view text = system::trim(it->get_ref<const std::string&>());
  // A plain number is tried first, then the forms that stand in the tools' own answers: "mail:42"
  // loses "mail", then the colon, and gives 42, and "#42" works too. "mail" alone and "42 x" give
  // nothing.
  if (auto n = parse_signed(text)) return n;
  std::string lower = system::to_lower_ascii(text);
  std::string_view rest = lower;
  if (rest.starts_with("mail")) {
    rest.remove_prefix(4);
    if (rest.empty()) return std::nullopt;
  }
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '#' || rest.front() == ':'))
    rest.remove_prefix(1);
  return parse_signed(rest);
}

std::expected<std::optional<FolderCounts>, std::string> pick_account(const std::vector<FolderCounts>& accounts,
                                                                     std::string_view name) {
  // An empty name is no error. The empty result stands for all accounts, and callers must test for
  // it before they use the account.
  if (name.empty()) return std::optional<FolderCounts>();
  const std::string address = parse_mailbox(name).second;
  const std::string lower_name = system::to_lower(name);
  for (const auto& a : accounts) {
    // The first match in the order of the accounts wins. The address and the label match in any
    // letter case, the id only exactly.
    if (system::to_lower_ascii(a.account.email) == system::to_lower_ascii(address) || a.account.id == name ||
        system::to_lower(a.account.label) == lower_name)
      return std::optional<FolderCounts>(a);
  }
  return std::unexpected(
      fmt::format("No connected account is \"{}\". Connected: {}.", name, account_emails_text(accounts, std::nullopt)));
}

std::string format_sender(std::string_view name, std::string_view address) {
  std::string_view trimmed = system::trim(name);
  if (trimmed.empty() || trimmed == address) return std::string(address);
  return fmt::format("{} <{}>", trimmed, address);
}

std::string format_local_minute(std::int64_t unix_ms) {
  // Division cuts toward zero, so times before 1970 may need one more step down: -1 ms gives 0 - 1
  // = -1 s, the last second of 1969 in UTC, while -1000 ms leaves no remainder and gives -1 by
  // itself.
  std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000 - (unix_ms % 1000 < 0 ? 1 : 0));
  std::tm parts{};
  if (!::localtime_r(&seconds, &parts)) return {};
  char text[32];
  std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts);
  return std::string(text, n);
}

std::string account_emails_text(const std::vector<FolderCounts>& accounts, const std::optional<std::string>& id) {
  std::vector<std::string> emails;
  for (const auto& a : accounts)
    if (!id || a.account.id == *id) emails.push_back(a.account.email);
  return fmt::format("{}", fmt::join(emails, ", "));
}

std::expected<std::string, std::string> run_mail_tool(const MailToolCall& call) {
  auto accounts = mail_folder_counts(call.data);
  if (!accounts) {
    const std::string& e = accounts.error();
    // These errors go back word for word. The locked one has to, as mail_tool_call looks at its
    // beginning; and without mail-accounts.sealed the longer message about connected accounts and
    // their key would not fit.
    if (system::data_dir_is_custom() || !fs::exists(call.data / "mail-accounts.sealed") || e.starts_with(kLocked))
      return std::unexpected(e);
    const std::string place = fs::exists(call.data / "vault.key") ? "file vault.key" : "Secret Service";
    log_mail(fmt::format("mail accounts not opened: the {} did not give the key: {}", place, e));
    return std::unexpected(fmt::format(
        "Brindlemor could not open the mail accounts connected in the app: their key is kept in the {}, which did "
        "not give it to this process ({}). {} Then call this again.",
        place, e, kSessionHint));
  }
  // An empty list ends here whatever the tool, which mail_send relies on when it takes the first
  // account.
  if (accounts->empty()) return std::unexpected(std::string(kNoAccount));
  if (call.tool == "mail_read") return mail_read(call);
  if (call.tool == "mail_mark") return mail_mark(call, *accounts);
  if (call.tool == "mail_attachment") return mail_attachment(call);
  if (call.tool == "mail_list") return mail_list(call, *accounts);
  if (call.tool == "mail_send") return mail_send(call, *accounts);
  return std::unexpected(fmt::format("Unknown tool \"{}\".", call.tool));
}

std::expected<std::string, std::string> mail_tool_call(const MailToolCall& call) {
  auto first = run_mail_tool(call);
  // Only a locked key store is worth a second try; a success or any other error is final.
  if (first || !first.error().starts_with(kLocked)) return first;
  log_mail(fmt::format("{} by {} refused: the key store is locked ({})", call.tool, call.caller, first.error()));
  if (!vault::wait_for_keyring(call.tool, call.caller)) return std::unexpected(std::string(kLockedMessage));
  // The tool runs again from the start, opening the accounts anew, and just once: a second locked
  // answer gives the fixed message instead of another wait.
  auto again = run_mail_tool(call);
  if (!again && again.error().starts_with(kLocked)) return std::unexpected(std::string(kLockedMessage));
  return again;
}

}  // namespace bm::mail
