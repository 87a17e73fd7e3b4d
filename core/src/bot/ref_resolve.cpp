/*
 * Turns a ref typed as text into an excerpt that a bot can read. resolve_ref passes the text to
 * resolve_ref_record, which trims it, picks a resolver by its lower-cased prefix and falls back to
 * an issue or a document. The resolvers read from the hub or data folder, keep nothing between
 * calls, and give back either a label, title and text or a sentence for the asker. frame_ref then
 * cuts title and text, escapes them and sets the text between the quoted-data marks.
 */
#include "bot/ref_resolve.h"

#include <algorithm>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <ctime>
#include <optional>
#include <system_error>

#include "agent/session_refs.h"
#include "bot/ref_archmap.h"
#include "bot/ref_git.h"
#include "bot/ref_guard.h"
#include "bot/ref_kinds.h"
#include "calendar/calendar_events.h"
#include "crm/contacts_db.h"
#include "hub/cached_reads.h"
#include "hub/channel_messages.h"
#include "hub/doc_store.h"
#include "hub/doc_tree.h"
#include "hub/hub_issue.h"
#include "hub/hub_paths.h"
#include "hub/mission_files.h"
#include "project/channel_rows.h"
#include "system/json.h"
#include "system/log.h"
#include "system/text.h"
#include "system/text_scan.h"
#include "workflow/run_driver.h"
#include "workflow/run_record.h"
#include "workflow/scheduled.h"
#include "workflow/workflow_file.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;
using Result = std::expected<ResolvedRef, std::string>;

// The title and body limits apply in frame_ref, to any kind of ref. The comment and channel limits
// apply earlier, to single entries, so that one long entry cannot use up the whole body.
constexpr std::size_t kTitleChars = 120;
constexpr std::size_t kBodyChars = 400;
constexpr std::size_t kCommentChars = 200;
constexpr std::size_t kChannelLineChars = 120;
// Added to a calendar time to get Unix seconds: calendar times count from 2001-01-01 00:00 UTC,
// which is 11323 days of 86400 seconds after 1970.
constexpr double kCalendarEpoch = 978307200.0;

constexpr std::string_view kEmptyRef =
    "ref is empty: name an issue (BRI-12), a mail (mail:45), a CRM record (crm:<id>), a document (doc:<id> or its "
    "name), a calendar event (cal:<id>), a project event (event:<id>), a channel (channel:#<name>), a workflow "
    "(wf:<id>), a workflow run (run:<workflow>/<run>), a commit (commit:<sha>), a session (session:<id>), a file "
    "(file:<path>), a message (msg:#channel/id), an alert (alert:<id>), a PRD (prd:<slug>), a DB table "
    "(table:<name>), a web page (url:https://…) or the uncommitted diff (git:diff).";

Result fail(std::string message) { return std::unexpected(std::move(message)); }

// Drops a whole run of leading hashes, so "##general" and "general" name the same channel. The
// view still points into the caller's text.
std::string_view drop_hashes(std::string_view text) {
  while (text.starts_with('#')) text.remove_prefix(1);
  return text;
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// `from` must not be empty: an empty match is found at every position and the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Going on behind the inserted text keeps a replacement from being matched again, which could
    // otherwise loop for ever when `to` contains `from`.
    at += to.size();
  }
  return text;
}

// --- issue or document -------------------------------------------------------------

std::optional<std::int64_t> issue_number_of(std::string_view t) {
  std::string_view candidate = t;
  if (t.size() >= 6 && t.starts_with("issue:")) candidate = t.substr(6);
  else if (t.starts_with('#')) candidate = t.substr(1);
  // A bare number is tried first, so "12", "#12" and "issue:12" need no project prefix.
  if (auto number = parse_ref_number(candidate)) return number;
  // Splits at the last dash: "BRI-12" gives prefix "BRI" and number 12. "plan-2-3" gives prefix
  // "plan-2", whose dash fails the letter-or-digit test, so it is read as a document name. The
  // prefix is not compared with anything, so "X-12" means issue 12 as well.
  auto dash = candidate.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view prefix = candidate.substr(0, dash);
  if (prefix.empty()) return std::nullopt;
  for (char c : prefix)
    if (!is_ascii_alnum(c)) return std::nullopt;
  return parse_ref_number(candidate.substr(dash + 1));
}

// The two readings are not tried in turn: once the ref reads as an issue number, a missing issue
// is an error and no document is looked up. A document called "notes-12" therefore needs
// "doc:notes-12", where the colon keeps issue_number_of from matching.
Result resolve_issue_or_doc(const fs::path& hub, std::string_view t) {
  if (auto number = issue_number_of(t)) {
    auto issue = hub::read_hub_issue(hub, *number);
    if (!issue) return fail(fmt::format("There is no issue {}.", t));
    // An issue without an assignee would read "open () text"; the replacement makes that "open
    // text".
    std::string text = replace_all(fmt::format("{} ({}) {}", issue->status, issue->assignee, issue->body), " () ", " ");
    // The comments stand after the issue's body, so the cut in frame_ref drops them first when the
    // body is long.
    if (!issue->comments.empty()) {
      text += "\nRecent comments:\n";
      // Keeps the last three comments: with five of them the loop starts at index 2. The test
      // guards the unsigned subtraction, which would wrap around for fewer than three.
      std::size_t from = issue->comments.size() > 3 ? issue->comments.size() - 3 : 0;
      std::vector<std::string> lines;
      for (std::size_t i = from; i < issue->comments.size(); ++i) {
        std::string author(system::trim(issue->comments[i].author));
        lines.push_back(fmt::format("{}: {}", author.empty() ? "user" : author,
                                    clip_line(issue->comments[i].text, kCommentChars)));
      }
      text += fmt::format("{}", fmt::join(lines, "\n"));
    }
    return ResolvedRef{fmt::format("issue {}", t), issue->title, std::move(text)};
  }
  std::string lower = system::to_lower_ascii(t);
  std::string_view id = lower;
  if (id.starts_with("doc:")) id.remove_prefix(4);
  std::optional<std::string> name;
  // Six hex digits may be a document id, so "doc:a1b2c3" is first looked up among the ids of the
  // tree. Without a match the same word is still tried as a name below. The cast matters because
  // isxdigit is undefined for a negative char.
  if (id.size() == 6 && std::all_of(id.begin(), id.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
    auto tree = hub::read_doc_tree(hub);
    if (tree.ids)
      for (const auto& [doc, doc_id] : *tree.ids)
        if (system::to_lower_ascii(doc_id) == id) {
          name = doc;
          break;
        }
  }
  // Cut from the ref as written, since the lower-cased copy used for the id would lose the
  // capitals of the name.
  if (!name) name = std::string(t.starts_with("doc:") ? t.substr(4) : t);
  auto content = hub::read_doc(hub, *name);
  if (!content) return fail(fmt::format("There is no issue, mail, CRM record or document {}.", t));
  return ResolvedRef{fmt::format("document {}", t), *name, std::move(*content)};
}

// --- channels and messages ---------------------------------------------------------

Result resolve_message(const fs::path& hub, std::string_view after) {
  // Hashes are dropped on both sides of the trim because the text arrives untrimmed: in "
  // #general/12" the first call meets a blank and removes nothing, and the second one finds the
  // hash.
  std::string_view rest = drop_hashes(system::trim(drop_hashes(after)));
  // The last slash parts channel and id, so a channel name may hold slashes itself: "ops/eu/12" is
  // message 12 of "ops/eu".
  auto slash = rest.rfind('/');
  if (slash == std::string_view::npos) return fail(fmt::format("msg:#{} is not a message: write msg:#channel/id.", rest));
  std::string channel(drop_hashes(system::trim(rest.substr(0, slash))));
  std::string id_text(system::trim(rest.substr(slash + 1)));
  if (channel.empty()) return fail("msg:#channel/id needs a channel name.");
  // Tested on the name after its hashes are dropped, since "#@ann" does not start with '@', and
  // before anything is read from the channel.
  if (channel.starts_with('@')) return fail("Private direct-message channels cannot be referenced by bots.");
  auto id = system::parse_plus_unsigned<std::uint64_t>(id_text);
  if (!id)
    return fail(fmt::format("msg:#{}/{} is not a message: the id is the number message_read shows.", channel, id_text));
  auto message = hub::find_channel_message(hub, channel, *id);
  if (!message) {
    system::log_line("bot", fmt::format("ref msg:#{}/{} refused in {}: no such message", channel, *id, hub_folder_name(hub)));
    return fail(fmt::format("There is no message {} in #{}.", *id, channel));
  }
  std::string text = message->text;
  // A reply is shown below the message it answers, parted by an empty line. This goes back one
  // step only, and if the earlier message is not found the reply stands alone.
  if (message->reply_to)
    if (auto earlier = hub::find_channel_message(hub, channel, *message->reply_to))
      text = fmt::format("{}\n\n{}", earlier->text, message->text);
  return ResolvedRef{fmt::format("message msg:#{}/{}", channel, *id), fmt::format("#{}", channel), std::move(text)};
}

Result resolve_channel(const fs::path& hub, std::string_view after) {
  std::string name(system::trim(drop_hashes(system::trim(after))));
  if (name.empty()) return fail("channel:<name> needs a channel name.");
  if (name.starts_with('@')) {
    system::log_line("bot", fmt::format("ref channel refused in {}: direct channel {} is private", hub_folder_name(hub), name));
    return fail("Direct channels (@...) cannot be referenced.");
  }
  auto channels = project::list_channels(hub);
  // The name must match a listed channel exactly, capitals included; unlisted names are refused
  // before any messages are loaded.
  if (std::find(channels.begin(), channels.end(), name) == channels.end()) {
    system::log_line("bot", fmt::format("ref channel:#{} not found in {}", name, hub_folder_name(hub)));
    return fail(fmt::format("There is no channel #{}.", name));
  }
  auto messages = hub::load_channel_messages(hub, name, hub::ChannelRead::newest, 0, 20);
  // Holds pointers into `messages`, which must stay alive and unchanged until the lines are built.
  std::vector<const hub::ChannelMessage*> kept;
  // Walks back from the end to collect up to five messages that are not notices; the second
  // backward walk below restores their loaded order. If the loaded messages are all notices, the
  // text says there are none yet.
  for (auto it = messages.rbegin(); it != messages.rend() && kept.size() < 5; ++it)
    if (!it->notice) kept.push_back(&*it);
  std::vector<std::string> lines;
  for (auto it = kept.rbegin(); it != kept.rend(); ++it)
    lines.push_back(fmt::format("{}: {}", (*it)->author, clip_line((*it)->text, kChannelLineChars)));
  std::string text = lines.empty() ? std::string("No messages yet.") : fmt::format("{}", fmt::join(lines, "\n"));
  return ResolvedRef{fmt::format("channel channel:#{}", name), fmt::format("#{}", name), std::move(text)};
}

// --- events and alerts --------------------------------------------------------------

Result resolve_event(const fs::path& hub, std::string_view rest) {
  std::string hub_name = hub_folder_name(hub);
  auto id = system::parse_plus_unsigned<std::uint64_t>(rest);
  if (!id) {
    system::log_line("bot", fmt::format("ref event refused in {}: invalid event id '{}'", hub_name, rest));
    return fail(fmt::format("event:{} is not an event: write event:<number>.", rest));
  }
  // A file that cannot be read is treated as one without lines, so the asker hears that the event
  // does not exist. `lines` looks into `bytes`, which must outlive the loop.
  auto bytes = hub::read_file_bytes(hub / hub::kEventsFolder / hub::kEventsFile);
  std::string_view lines = bytes ? std::string_view(*bytes) : std::string_view();
  // A last line without its line feed is still being written (or its writer was killed).
  lines = lines.substr(0, lines.rfind('\n') == std::string_view::npos ? 0 : lines.rfind('\n') + 1);
  while (!lines.empty()) {
    // next_line also moves `lines` forward, which is what ends the loop. A line that is not a JSON
    // object is passed over, so one damaged entry does not hide the others.
    auto parsed = parse_json(system::next_line(lines));
    if (!parsed || !parsed->is_object()) continue;
    const Json& e = *parsed;
    auto text_of = [&](const char* key) -> std::optional<std::string> {
      auto it = e.find(key);
      if (it == e.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    auto id_it = e.find("id");
    auto topic = text_of("topic"), source = text_of("source"), message = text_of("message");
    // An entry counts only with an unsigned id and all three texts; one that lacks a text is
    // skipped even if its id matches. The first complete match is returned.
    if (id_it == e.end() || !id_it->is_number_unsigned() || !topic || !source || !message) continue;
    if (id_it->get<std::uint64_t>() != *id) continue;
    std::string text = fmt::format("topic {}, source {}: {}", *topic, *source, *message);
    std::string ref(system::trim(text_of("ref").value_or("")));
    if (!ref.empty()) {
      // The event is still given to the bot, only without its ref. The log line says that
      // something was left out but does not repeat the name.
      if (names_secret_file(ref))
        system::log_line("bot", fmt::format("ref event:{} in {}: omitted secret file reference", *id, hub_name));
      else
        text += fmt::format(" [ref: {}]", ref);
    }
    return ResolvedRef{fmt::format("event event:{}", *id), fmt::format("{} ({})", *topic, *source), std::move(text)};
  }
  system::log_line("bot", fmt::format("ref event:{} not found in {}", *id, hub_name));
  return fail(fmt::format("There is no event event:{}.", *id));
}

Result resolve_alert(const fs::path& hub, std::string_view id) {
  // The id becomes part of a file name, so a separator is refused: "../x" would lead out of the
  // alerts folder.
  if (id.empty() || id.find_first_of("/\\") != std::string_view::npos) return fail("alert:<id> names an alert by its id.");
  std::string file = fmt::format("{}.json", id);
  auto bytes = hub::read_file_bytes(hub / hub::kAlertsFolder / file);
  // A muted alert can still be referenced; the ordinary folder wins if both hold the id.
  if (!bytes) bytes = hub::read_file_bytes(hub / "alerts-muted" / file);
  if (!bytes) {
    system::log_line("bot", fmt::format("ref alert:{} refused in {}: no such alert", id, hub_folder_name(hub)));
    return fail(fmt::format("There is no alert {}.", id));
  }
  auto parsed = parse_json(*bytes);
  if (!parsed || !parsed->is_object()) return fail(fmt::format("Alert {} cannot be read.", id));
  // Returns the first of the keys that holds a string. An empty string counts as found, so a later
  // key is read only if the earlier ones are absent or of another type.
  auto first_text = [&](std::initializer_list<const char*> keys) {
    for (const char* key : keys)
      if (auto it = parsed->find(key); it != parsed->end() && it->is_string()) return it->get<std::string>();
    return std::string();
  };
  std::string title = first_text({"title", "headline"});
  std::string body = first_text({"body", "message", "text"});
  // One of the two is enough. Without a title the id stands in, as in "alert 7"; without a body
  // the body stays empty.
  if (title.empty() && body.empty()) return fail(fmt::format("Alert {} has no title or body.", id));
  return ResolvedRef{fmt::format("alert alert:{}", id), title.empty() ? fmt::format("alert {}", id) : title, body};
}

// --- calendar, workflows, missions, mail, CRM ------------------------------------------

std::string local_time(double calendar_seconds, bool day_only) {
  // The cast drops fractions of a second. The result is shown in the time zone of the machine that
  // runs this.
  auto unix_seconds = static_cast<std::time_t>(calendar_seconds + kCalendarEpoch);
  std::tm tm{};
  localtime_r(&unix_seconds, &tm);
  char buffer[32];
  // The longer form, such as "2025-03-01 09:30", takes 16 characters and its end mark, so it fits
  // the buffer.
  std::strftime(buffer, sizeof buffer, day_only ? "%Y-%m-%d" : "%Y-%m-%d %H:%M", &tm);
  return buffer;
}

Result resolve_calendar(const fs::path& data, std::string_view id) {
  auto event = calendar::find_calendar_event(data, id);
  if (!event) return fail(fmt::format("There is no calendar event cal:{}.", id));
  // Gives "2025-03-01 09:00 to 2025-03-01 10:00. Bring slides", or the same times with a plain
  // full stop when the note is blank. An all-day event shows dates without hours.
  std::string text = fmt::format("{} to {}{}", local_time(event->start, event->all_day), local_time(event->end, event->all_day),
                                 event->all_day ? ", all day" : "");
  std::string_view note = system::trim(event->note);
  text += note.empty() ? std::string(".") : fmt::format(". {}", note);
  return ResolvedRef{fmt::format("event cal:{}", id), event->title, std::move(text)};
}

Result resolve_workflow(const fs::path& hub, const fs::path& data, std::string_view rest) {
  auto number = parse_ref_number(rest);
  if (!number) return fail(fmt::format("wf:{} is not a workflow: write wf:<number>.", rest));
  // Workflows are kept in the data folder under the name of the hub's folder, not in the hub
  // itself.
  auto folder = workflow::workflows_dir_in(data, hub_folder_name(hub));
  if (!folder) return fail(folder.error());
  auto definition = workflow::read_workflow_file(*folder, *number);
  if (!definition) return fail(fmt::format("There is no workflow wf:{}.", *number));
  std::string text = fmt::format("routine {}", workflow::describe_schedule(definition->routine));
  // Asks for a single run, and the front one is taken as the latest.
  auto runs = workflow::list_workflow_runs(*folder, *number, 1);
  if (runs.empty()) {
    text += ", never run.";
  } else {
    std::string_view status = workflow::run_status_word(runs.front());
    text += fmt::format(", latest run {}.", status);
    if (status == "failed") {
      const auto& steps = runs.front().steps;
      // Only the first failed step is told, counted from 1 for the reader: index 2 is "Step 3".
      // The exit code appears only if the step has one, and the output is cut to its last 200 code
      // points. A failed run without a failed step adds nothing.
      for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].state != "failed") continue;
        std::string exit = steps[i].exit_code ? fmt::format(" (exit {})", *steps[i].exit_code) : std::string();
        text += fmt::format(" Step {} {} failed{}: {}", i + 1, workflow::describe_step(steps[i].step), exit,
                            system::tail_code_points(system::trim(steps[i].output), 200));
        break;
      }
    }
  }
  return ResolvedRef{fmt::format("workflow wf:{}", *number), definition->name, std::move(text)};
}

// An absent key, a value that is not a string and a blank string all come back as empty text, so
// callers need to test for that alone.
std::string extra_text(const system::ExtraKeys& extra, std::string_view key) {
  const Json* value = extra.find(key);
  if (!value || !value->is_string()) return {};
  // The copy has to be made within this expression, because the string that trim looks into is
  // gone at its end.
  return std::string(system::trim(value->get<std::string>()));
}

Result resolve_mission(const fs::path& hub, std::string_view rest) {
  auto number = parse_ref_number(rest);
  if (!number) return fail(fmt::format("mission:{} is not a mission: write mission:<number>.", rest));
  auto mission = hub::read_mission_file(hub, *number);
  if (!mission) return fail(fmt::format("There is no mission mission:{}.", *number));
  std::string head = fmt::format("status {}", mission->status);
  if (mission->branch && !system::trim(*mission->branch).empty()) head += fmt::format(", branch {}", *mission->branch);
  // The parts keep a fixed order, problems before the goal, so a cut in frame_ref takes from the
  // goal first. A mission on branch "login" with a conflict and the goal "Ship it" reads "status
  // running, branch login. conflicts with base branch. Ship it".
  std::vector<std::string> parts;
  auto trimmed = [](const std::optional<std::string>& text) {
    return text ? std::string(system::trim(*text)) : std::string();
  };
  if (mission->conflict.value_or(false)) parts.emplace_back("conflicts with base branch");
  if (auto blocked = trimmed(mission->blocked); !blocked.empty()) parts.push_back(fmt::format("blocked: {}", *mission->blocked));
  if (mission->stuck.value_or(false)) {
    std::string error = extra_text(mission->extra, "startError");
    parts.push_back(error.empty() ? std::string("stuck: stopped before finishing") : fmt::format("stuck: {}", error));
  }
  if (auto waiting = trimmed(mission->waiting_on); !waiting.empty()) parts.push_back(fmt::format("waiting on: {}", *mission->waiting_on));
  if (auto hook = trimmed(mission->hook_problem); !hook.empty()) parts.push_back(fmt::format("hook problem: {}", *mission->hook_problem));
  if (auto goal = system::trim(mission->goal); !goal.empty()) parts.emplace_back(goal);
  std::string text = parts.empty() ? fmt::format("{}.", head) : fmt::format("{}. {}", head, fmt::join(parts, ". "));
  // A display title among the extra keys takes the place of the mission's own title.
  std::string title = extra_text(mission->extra, "displayTitle");
  return ResolvedRef{fmt::format("mission mission:{}", *number), title.empty() ? mission->title : title, std::move(text)};
}

Result resolve_mail(const fs::path& data, std::string_view trimmed_ref) {
  // Expects the whole ref with its "mail:" in front, five characters, which the dispatch has
  // checked; substr would throw on a shorter text. The whole ref is passed so that the error can
  // quote it.
  auto number = parse_ref_number(system::trim(trimmed_ref.substr(5)));
  if (!number) return fail(fmt::format("{} is not a mail: write mail:<number>.", trimmed_ref));
  auto row = read_mail_row(data, *number);
  if (!row) return fail(row.error());
  std::string name(system::trim(row->from_name));
  // With a name the sender reads "Ann <address>", without one it is the bare address.
  std::string sender = name.empty() ? row->from_addr : fmt::format("{} <{}>", name, row->from_addr);
  return ResolvedRef{fmt::format("mail {}", *number), row->subject, fmt::format("from {}: {}", sender, row->body)};
}

std::string joined_present(std::initializer_list<std::string_view> values) {
  std::vector<std::string_view> present;
  for (auto value : values)
    if (!value.empty()) present.push_back(value);
  return fmt::format("{}", fmt::join(present, ", "));
}

// The record whose id is the ref's id, else the one record whose id starts with it.
template <typename Record>
const Record* find_crm_record(const std::vector<Record>& records, std::string_view id, const Record*& prefix_match,
                              int& prefix_count) {
  for (const auto& record : records) {
    if (record.id == id) return &record;
    // An id of fewer than four characters has to match in full. Prefix matches are only noted
    // here, since a later record may still match exactly; the caller decides whether the count
    // allows using them.
    if (id.size() >= 4 && record.id.starts_with(id)) {
      prefix_match = &record;
      ++prefix_count;
    }
  }
  return nullptr;
}

Result resolve_crm(const fs::path& data, std::string_view trimmed_ref) {
  std::string id(system::trim(trimmed_ref.substr(4)));
  std::string none = fmt::format("There is no CRM deal, contact or company {}.", trimmed_ref);
  if (id.empty()) return fail(none);
  // The pointers below look into this store, so it has to live until the result is built.
  auto store = crm::load_crm_readonly(data);
  const crm::Contact* contact_prefix = nullptr;
  const crm::Account* account_prefix = nullptr;
  const crm::Deal* deal_prefix = nullptr;
  // One count serves all three lists, so a prefix that fits both a contact and a deal is as
  // ambiguous as one that fits two contacts.
  int prefixes = 0;
  auto contact = find_crm_record(store.contacts, id, contact_prefix, prefixes);
  auto account = contact ? nullptr : find_crm_record(store.accounts, id, account_prefix, prefixes);
  auto deal = contact || account ? nullptr : find_crm_record(store.deals, id, deal_prefix, prefixes);
  // With exactly one prefix match, just one of the three pointers is set and the other two stay
  // null. With two or more the ref is refused rather than guessed: "crm:ab12" that starts two ids
  // gives the same answer as an unknown id.
  if (!contact && !account && !deal && prefixes == 1) {
    contact = contact_prefix;
    account = account_prefix;
    deal = deal_prefix;
  }
  // The label shows the first eight characters of the id, which is long enough to be accepted as a
  // prefix when the bot uses it again.
  auto id8 = [](const std::string& full) { return std::string(system::utf8_first_chars(full, 8)); };
  if (contact)
    return ResolvedRef{fmt::format("contact crm:{}", id8(contact->id)), contact->name,
                       joined_present({contact->email, contact->phone, contact->role, contact->note})};
  if (account)
    return ResolvedRef{fmt::format("company crm:{}", id8(account->id)), account->name,
                       joined_present({account->site, account->note})};
  if (deal) {
    // An amount of zero or less is left out instead of being shown as a figure.
    std::string amount = deal->amount > 0 ? fmt::format(", amount {}", deal->amount) : std::string();
    return ResolvedRef{fmt::format("deal crm:{}", id8(deal->id)), deal->title,
                       fmt::format("stage {}{}. {}", deal->stage, amount, deal->note)};
  }
  return fail(none);
}

Result resolve_session(const fs::path& hub, const fs::path& data, std::string_view id) {
  auto found = agent::resolve_session_ref(hub, data, id);
  if (!found) return fail(found.error());
  return ResolvedRef{std::move(found->label), std::move(found->title), std::move(found->text)};
}

}  // namespace

std::expected<ResolvedRef, std::string> resolve_ref_record(const fs::path& hub, const fs::path& data,
                                                           std::string_view ref_text,
                                                           const std::optional<fs::path>& work_folder) {
  std::string_view ref = system::trim(ref_text);
  if (ref.empty()) return fail(std::string(kEmptyRef));
  // The lower-cased copy serves only to recognise the keyword. What follows is cut from the ref as
  // written, so paths, names and ids keep their capitals; this relies on both texts having the
  // same byte positions.
  std::string lower = system::to_lower_ascii(ref);
  std::size_t n = lower.size();
  auto rest_after = [&](std::size_t keyword) { return system::trim(ref.substr(keyword)); };
  auto starts = [&](std::string_view keyword) { return std::string_view(lower).starts_with(keyword); };

  // The "wf:" prefix is tested in three places split by length: here for the bare word, further
  // down for under 8 characters and for 8 or more. They all call the same resolver, so a change to
  // one has to be made in the others.
  if (n < 4 && lower == "wf:") return resolve_workflow(hub, data, rest_after(3));
  // Handed on untrimmed, because resolve_message strips blanks and hashes itself.
  if (starts("msg:")) return resolve_message(hub, ref.substr(4));
  if (n >= 8 && starts("channel:")) return resolve_channel(hub, ref.substr(8));
  if (n >= 6 && starts("event:")) return resolve_event(hub, rest_after(6));
  if (n >= 6 && starts("alert:")) return resolve_alert(hub, rest_after(6));
  if (n == 7 && lower == "archmap") return resolve_archmap_ref(hub, "");
  // Must be the whole ref: "git:diff x" does not match and ends up as a document name.
  if (n == 8 && lower == "git:diff") return resolve_diff_ref(hub, work_folder);
  if (n >= 8 && starts("archmap:")) return resolve_archmap_ref(hub, rest_after(8));
  if (starts("cal:")) return resolve_calendar(data, rest_after(4));
  if (starts("run:")) return resolve_run_ref(data, hub, rest_after(4));
  if (n >= 7 && starts("commit:")) return resolve_commit_ref(hub, rest_after(7));
  if (n < 8 && starts("wf:")) return resolve_workflow(hub, data, rest_after(3));
  if (n >= 8 && starts("session:")) return resolve_session(hub, data, rest_after(8));
  if (n >= 8 && starts("wf:")) return resolve_workflow(hub, data, rest_after(3));
  if (n >= 8 && starts("mission:")) return resolve_mission(hub, rest_after(8));
  if (n >= 5 && starts("file:")) return resolve_file_ref(hub, rest_after(5), work_folder);
  if (starts("url:")) return resolve_url_ref(rest_after(4));
  if (starts("prd:")) return resolve_prd_ref(hub, rest_after(4));
  if (n >= 6 && starts("table:")) return resolve_table_ref(data, rest_after(6));
  // Mail and CRM get the ref with its prefix, unlike the resolvers above, since they cut it off
  // themselves and quote the full ref in their errors.
  if (n >= 5 && starts("mail:")) return resolve_mail(data, ref);
  if (starts("crm:")) return resolve_crm(data, ref);
  // An unknown prefix is not an error of its own. "foo:bar" arrives here and is looked up as a
  // document called "foo:bar".
  return resolve_issue_or_doc(hub, ref);
}

std::string frame_ref(const ResolvedRef& resolved) {
  // The cut comes before the escape, so the limit counts characters of the title itself and
  // anything the escape adds comes on top. The body below is treated the same way.
  std::string title = escape_frame_close(clip_line(resolved.title, kTitleChars));
  for (char& c : title)
    if (c == '\r' || c == '\n') c = ' ';
  std::string body = escape_frame_close(clip_line(resolved.text, kBodyChars));
  // The first line reads like "Referenced issue BRI-12: Login fails"; the opening mark, the body
  // and the closing mark follow on lines of their own.
  return fmt::format("Referenced {}: {}\n{}\n{}\n{}", resolved.label, title, kQuotedDataOpen, body, kQuotedDataClose);
}

std::expected<std::string, std::string> resolve_ref(const fs::path& hub, const fs::path& data, std::string_view ref,
                                                    const std::optional<fs::path>& work_folder) {
  auto resolved = resolve_ref_record(hub, data, ref, work_folder);
  if (!resolved) return std::unexpected(resolved.error());
  // Logs the lengths before the cut and leaves title and text out of the log. A ref that failed
  // has already returned with its error unchanged.
  system::log_line("bot", fmt::format("ref {} read for a bot: title {} chars, text {} chars", resolved->label,
                                      system::utf8_char_count(resolved->title), system::utf8_char_count(resolved->text)));
  return frame_ref(*resolved);
}

}  // namespace bm::bot
