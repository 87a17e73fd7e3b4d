/*
 * Reads, posts and withdraws channel messages for an agent session. Reading notes the ids it
 * showed in context.shared->channel_reads, and posting a reply compares the thread with those ids
 * to warn about messages the agent has not seen. A post passes a chain of checks (writing guide,
 * polish, length, ids, choices, polish gate), is stored, and is then handed to bots and to the
 * sessions it addresses. Every refusal of a post comes before the store, so an error answer means
 * nothing was posted.
 */
#include "tools/message_tools.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "agent/channel_delivery.h"
#include "agent/cmdline.h"
#include "agent/question_channel.h"
#include "agent/session_command.h"
#include "agent/session_helpers.h"
#include "agent/session_sleep.h"
#include "agent/terminal_client.h"
#include "agent/turn_finished.h"
#include "bot/channel_bots.h"
#include "hub/channel_post.h"
#include "hub/hub_folders.h"
#include "mission/launch/wake_session.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"
#include "tools/issue_text.h"
#include "writing/message_polish.h"
#include "writing/writing_guide.h"
#include "system/tool_argument.h"

namespace bm::mcp {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBadMessageId = "reply_to must be a message id, the number message_read shows in brackets.";
constexpr std::string_view kBadChoices =
    "choices must be a list of up to 4 short answers, such as [\"Yes\", \"No\"].";
// The most thread replies message_post asks for when it looks for messages newer than the one
// being answered.
constexpr std::size_t kThreadReads = 500;

// The pointer leads into the given object and lives no longer than it does. A key holding JSON
// null gives a pointer and not nullptr, so callers that treat null as missing test for it
// themselves.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// "general" and "#general" are both the channel "general".
std::string bare_channel(std::string_view channel) {
  return std::string(channel.starts_with('#') ? channel.substr(1) : channel);
}

// Adds the ids to what this session is known to have seen in the channel. The ids are an ordered
// set, so trimming at kMaxChannelReads drops the lowest ones first; a dropped id counts as unseen
// again in thread_warning.
void remember_seen(const ToolCallContext& context, std::string_view channel,
                   const std::vector<hub::ChannelMessage>& messages) {
  // Returning here keeps an empty result from creating an entry for the channel.
  if (messages.empty()) return;
  auto& ids = context.shared->channel_reads[channel_key(channel)];
  for (const auto& m : messages) ids.insert(m.id);
  while (ids.size() > kMaxChannelReads) ids.erase(ids.begin());
}

// The companion's own ways to reach a session: its transcript says whether it is idle,
// its terminal host takes typing, and a sleeping one is resumed with the text.
agent::DeliveryOps companion_delivery_ops(const fs::path& data) {
  // Each callback holds its own copy of the data path, so the returned ops do not depend on the
  // caller's variable.
  agent::DeliveryOps ops;
  ops.idle = [data](const std::string& id) { return agent::session_conversation_finished(data, id); };
  ops.type = [data](const std::string& id, std::string_view text) {
    return agent::type_request_into_session(data, id, text);
  };
  // The program is looked up when a session is to be woken, not when the ops are built, so a
  // missing binary fails the wake and leaves the other two ways usable.
  ops.wake = [data](const std::string& id, std::string_view text) -> std::expected<void, std::string> {
    auto zor = agent::find_zor_binary();
    if (!zor) return std::unexpected(std::string("The companion program was not found."));
    return mission::wake_session_with_request(data, *zor, id, text);
  };
  return ops;
}

// Hands the stored post to the sessions it addresses; the notes for the tool's answer.
std::string deliver_to_sessions(const HubCall& call, std::string_view channel, const hub::ChannelMessage& posted,
                                std::optional<std::uint64_t> reply_to, const ToolCallContext& context) {
  // A channel whose name starts with '@' goes on without any mention; in other channels a text
  // with no '@' stops here, before the project's sessions are loaded. The empty text returned adds
  // nothing to the tool's answer.
  if (!channel.starts_with('@') && posted.text.find('@') == std::string::npos) return {};
  // Without a project folder the hub must have a readable folder record; otherwise nothing is
  // delivered and no note is given.
  if (!call.project.project_dir && !hub::read_folder_json(call.project.hub_dir)) return {};
  const fs::path data = system::data_dir();
  auto sessions = agent::project_sessions(data, call.project.hub_dir);
  // Stays empty when the post is no reply or the answered message cannot be found; delivery goes
  // ahead either way, just without the quoted message.
  std::optional<agent::RepliedMessage> replied;
  if (reply_to)
    if (auto m = hub::find_channel_message(call.project.hub_dir, channel, *reply_to))
      replied = agent::RepliedMessage{m->id, m->author, m->text};
  auto to = agent::message_recipients(sessions, channel, context.caller, posted.text);
  agent::ChannelMessageOut out{posted.id, agent::channel_message_text(posted.text, context.caller, channel, replied),
                               context.caller};
  auto records = agent::deliver_channel_message(data, out, channel, to, companion_delivery_ops(data));
  return agent::delivery_report_text(channel, records);
}

}  // namespace

// Numbers and text differ at the edges: a number past the signed range is clamped, while such a
// text is refused. Fractions are cut toward zero, so 12.9 gives 12, but the text "12.9" is an
// error. Zero and negative ids pass, so callers must refuse them before casting to unsigned.
[[nodiscard]] std::expected<std::optional<std::int64_t>, std::string> parse_message_id(const Json* value) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (value->is_number_unsigned()) {
    auto n = value->get<std::uint64_t>();
    // For example 18446744073709551615 becomes 9223372036854775807 instead of wrapping to -1.
    return n > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(n);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_float()) {
    double d = std::trunc(value->get<double>());
    if (std::isnan(d)) return 0;
    // The range is tested before the cast, because converting a double outside the int64 range is
    // undefined behaviour. As a double the upper bound rounds to 2^63, one past kMax, which is why
    // equality has to clamp too.
    if (d >= 9.223372036854775807e18) return kMax;
    if (d <= -9.223372036854775808e18) return kMin;
    return static_cast<std::int64_t>(d);
  }
  if (!value->is_string()) return std::unexpected(std::string(kBadMessageId));
  std::string_view text = system::trim(value->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  bool negative = text.front() == '-';
  // One sign is taken off and the rest must be digits only, so "+12" gives 12 while "-" alone,
  // "+-5" and "1 2" are refused.
  if (text.front() == '+' || text.front() == '-') text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::unexpected(std::string(kBadMessageId));
  std::uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // With only digits left, the error still possible is a value too large for 64 bits.
  if (error != std::errc() || end != text.data() + text.size()) return std::unexpected(std::string(kBadMessageId));
  if (negative) {
    // The negative side reaches one further than the positive: a magnitude of 2^63 is valid only
    // with a minus. It is returned as kMin directly, since negating it as a signed number would
    // overflow.
    if (magnitude > static_cast<std::uint64_t>(kMax) + 1) return std::unexpected(std::string(kBadMessageId));
    return magnitude == static_cast<std::uint64_t>(kMax) + 1 ? kMin : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > static_cast<std::uint64_t>(kMax)) return std::unexpected(std::string(kBadMessageId));
  return static_cast<std::int64_t>(magnitude);
}

// Only the JSON shape is checked here, a list holding nothing but strings; the rules for the
// answers themselves belong to hub::channel_choices_checked, whose error text is passed on as it
// is.
[[nodiscard]] std::expected<std::optional<std::vector<std::string>>, std::string> parse_choices(const Json* value) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_array()) return std::unexpected(std::string(kBadChoices));
  std::vector<std::string> choices;
  for (const auto& item : *value) {
    if (!item.is_string()) return std::unexpected(std::string(kBadChoices));
    choices.push_back(item.get<std::string>());
  }
  auto checked = hub::channel_choices_checked(choices);
  if (!checked) return std::unexpected(checked.error());
  // A list that comes back empty is turned into none, so callers need to test for just one form of
  // "no buttons".
  if (!*checked || (*checked)->empty()) return std::nullopt;
  return checked;
}

// Expects `newer` in ascending id order, as both the newest-five cut and the suggested `after`
// depend on it. A null `seen` means nothing was read in the channel, so every newer message counts
// as unseen.
std::string thread_warning(const std::vector<hub::ChannelMessage>& newer, std::uint64_t reply_to,
                           const std::set<std::uint64_t>* seen) {
  std::vector<const hub::ChannelMessage*> unseen;
  for (const auto& m : newer)
    if (!seen || !seen->contains(m.id)) unseen.push_back(&m);
  if (unseen.empty()) return {};
  std::vector<std::string> names;
  // Only the last five are named while the count covers all: with 7 unseen messages, naming starts
  // at index 2 and the text says 7.
  std::size_t from = unseen.size() > 5 ? unseen.size() - 5 : 0;
  for (std::size_t i = from; i < unseen.size(); ++i)
    names.push_back(fmt::format("[{}] {}", unseen[i]->id, unseen[i]->author));
  // Finds the id to read on from, the last known message before the first unseen one. Replying to
  // 8 with newer 10, 12 and 15 and only 10 seen, it ends at 10, so reading after 10 starts at 12.
  // If 10 were unseen too, it would stay at 8.
  std::uint64_t after = reply_to;
  for (const auto& m : newer)
    if (m.id < unseen.front()->id) after = m.id;
  return fmt::format(
      "\n\nWarning: {} newer message{} came after [{}] in this thread: {}{}. Read them with message_read (after: {}) "
      "before going on: the request may have changed.",
      unseen.size(), unseen.size() == 1 ? "" : "s", reply_to, fmt::join(names, ", "),
      unseen.size() >= 6 ? " (newest 5)" : "", after);
}

namespace {

// The most messages one message_read asks for, both for a search and for a plain read.
constexpr std::size_t kReadLimit = 50;

// The links of the channel's messages to the missions and issues started from them.
Json read_links(const fs::path& hub, std::string_view channel) {
  // The links sit beside the channel's own file, under the same stem with ".links.json". A
  // missing, unreadable or malformed file gives an empty object, so messages are still shown, only
  // without what was started from them.
  auto file = hub::channel_file(hub, channel);
  if (!file) return Json::object();
  fs::path links = file->parent_path() / (file->stem().string() + ".links.json");
  auto bytes = system::posix::read_file(links);
  if (!bytes) return Json::object();
  // The last argument turns parse exceptions off; broken JSON yields a discarded value, which is
  // not an object and so falls into the empty case below.
  Json parsed = Json::parse(*bytes, nullptr, false);
  return parsed.is_object() ? parsed : Json::object();
}

// Keys are the ids as decimal text. The reference points into `links` or at a static null, so
// `links` must outlive its use.
const Json& link_of(const Json& links, std::uint64_t id) {
  static const Json kNone;
  auto it = links.find(std::to_string(id));
  return it == links.end() ? kNone : *it;
}

}  // namespace

// A full line reads like "[12] <time> coder (reply to [9]): Ship it? [choices: Yes | No] [started
// mission 4, issue #7]", with each bracketed part left out when it has nothing to show.
std::string message_line(const hub::ChannelMessage& m, const Json& link) {
  // m.secs and hub_time_text count from different starting points, hence the subtraction.
  std::string line = fmt::format("[{}] {} {}", m.id, hub_time_text(m.secs - 978307200.0), m.author);
  if (m.reply_to) line += fmt::format(" (reply to [{}])", *m.reply_to);
  line += ": " + m.text;
  if (m.choices && !m.choices->empty()) line += fmt::format(" [choices: {}]", fmt::join(*m.choices, " | "));
  std::vector<std::string> started;
  // A message without a link arrives here with JSON null, and link values that are not integers
  // are passed over, so neither adds a "started" part.
  if (link.is_object()) {
    if (auto it = link.find("mission"); it != link.end() && it->is_number_integer())
      started.push_back(fmt::format("mission {}", it->get<std::int64_t>()));
    if (auto it = link.find("issue"); it != link.end() && it->is_number_integer())
      started.push_back(fmt::format("issue #{}", it->get<std::int64_t>()));
  }
  if (!started.empty()) line += fmt::format(" [started {}]", fmt::join(started, ", "));
  return line;
}

// Works in one of two ways: a search when `query` holds more than blanks, in which case `after` is
// ignored, or else a read of the messages after an id or of the newest ones. Finding nothing is a
// normal answer, not an error. Both ways record the shown ids for the reply check in message_post.
ToolReply message_read(const HubCall& call, const Json& arguments, const ToolCallContext& context) {
  const std::string channel = bare_channel(call.channel);
  const fs::path& hub = call.project.hub_dir;
  auto after = int_arg(arguments, "after");
  auto query = string_arg(arguments, "query");
  if (query && system::trim(*query).empty()) query.reset();
  std::string rename_prefix;
  // After a rename, the answer opens with the name the caller used and the one that holds now. The
  // empty answers below append call.rename_note instead.
  if (!call.rename_note.empty()) {
    std::string given = bare_channel(string_arg(arguments, "channel").value_or(""));
    rename_prefix = fmt::format("#{} is #{} now.\n", given, channel);
  }
  // The file is read once per call, and lines_of then looks up each message in it.
  Json links = read_links(hub, channel);
  auto lines_of = [&](const std::vector<hub::ChannelMessage>& messages) {
    std::vector<std::string> lines;
    for (const auto& m : messages) lines.push_back(message_line(m, link_of(links, m.id)));
    return fmt::format("{}", fmt::join(lines, "\n"));
  };
  if (query) {
    auto found = hub::search_channel(hub, channel, *query, kReadLimit);
    std::size_t words = 0;
    // Counts the starts of words, so "  red  door " gives 2. The log gets this number rather than
    // the searched text.
    for (bool in = false; char c : *query) {
      bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
      if (!space && !in) ++words;
      in = !space;
    }
    system::log_line("channel", fmt::format("{} searched #{} for {} word(s): {} found", context.caller, channel, words,
                                            found.size()));
    if (found.empty()) return fmt::format("(no messages in #{} with \"{}\"){}", channel, *query, call.rename_note);
    // Hits of a search may skip messages between them, so what is remembered is the set of ids and
    // not just the highest one.
    remember_seen(context, channel, found);
    return fmt::format(
        "{}{} message{} in #{} with \"{}\", newest first:\n{}\n\nPass after: <id> to read what follows one. To answer "
        "one message, pass its bracketed id as reply_to of message_post.",
        rename_prefix, found.size(), found.size() == 1 ? "" : "s", channel, *query, lines_of(found));
  }
  // A negative `after` is raised to 0 before the cast; -3 would otherwise become a huge unsigned
  // id.
  std::vector<hub::ChannelMessage> messages =
      after ? hub::load_channel_messages(hub, channel, hub::ChannelRead::after,
                                         static_cast<std::uint64_t>(std::max<std::int64_t>(*after, 0)), kReadLimit)
            : hub::load_channel_messages(hub, channel, hub::ChannelRead::newest, 0, kReadLimit);
  if (messages.empty())
    return fmt::format("(no {}messages in #{}){}", after ? "new " : "", channel, call.rename_note);
  remember_seen(context, channel, messages);
  // Offering the last entry's id as the next `after` relies on the messages being in oldest-first
  // order.
  return fmt::format("{}{}\n\nPass after: {} to read what comes next. To answer one message, pass its bracketed id "
                     "as reply_to of message_post.",
                     rename_prefix, lines_of(messages), messages.back().id);
}

// Once post_with_choices has succeeded no path returns an error any more; thread, delivery and
// clean-up news is added to the success text. Keep it so, because an agent told of a failure would
// likely post the same message again.
ToolReply message_post(const HubCall& call, const Json& arguments, const ToolCallContext& context) {
  const Json* text_arg = member(arguments, "text");
  if (text_arg == nullptr || !text_arg->is_string())
    return std::unexpected(system::argument_problem(arguments, "text", system::ArgumentKind::text));
  const std::string& given = text_arg->get_ref<const std::string&>();
  const std::string channel = bare_channel(call.channel);
  const std::string& who = context.caller;
  // The flag is set before the refusal, so the guide sends back at most one post per shared state
  // and the next attempt gets past this check.
  if (!context.shared->guide_given) {
    context.shared->guide_given = true;
    system::log_line("channel",
                     fmt::format("{}'s post to #{} sent back: the writing guide was not read yet", who, channel));
    return std::unexpected(
        fmt::format("Not posted. Rewrite the message by the writing guide below and post it again.\n\n{}",
                    writing_guide_text(context)));
  }
  // Polishing comes first because the length check and the gate must judge the text that will be
  // stored, not the one that was given.
  PolishedText polished = polish_message_text(given);
  std::string cleaned = std::move(polished.text);
  std::vector<std::string> stripped = std::move(polished.labels);
  if (auto reason = check_message_length(cleaned)) {
    system::log_line("channel", fmt::format("{}'s post to #{} sent back: too long ({})", who, channel, *reason));
    return std::unexpected(fmt::format(
        "Not posted: {}. A message is at most 3 sentences and 300 characters. Keep what the user needs to know or "
        "decide, or put the details in a document with doc_write and post one line that names it.",
        *reason));
  }
  auto reply_to = parse_message_id(member(arguments, "reply_to"));
  if (!reply_to) return std::unexpected(reply_to.error());
  // parse_message_id lets zero and negative ids through. They have to be refused before the cast
  // below, where -1 would turn into 18446744073709551615.
  if (*reply_to && **reply_to <= 0) {
    std::string place = hub::channel_display_name(channel);
    system::log_line("channel",
                     fmt::format("reply by {} to {} refused: no message {} there", who, place, **reply_to));
    return std::unexpected(
        fmt::format("There is no message {} in {}. Pass an id message_read shows in brackets.", **reply_to, place));
  }
  auto choices = parse_choices(member(arguments, "choices"));
  if (!choices) return std::unexpected(choices.error());
  // The gate's result is kept until the post is stored, since record_polish_entry needs it
  // together with the final text.
  auto gate = check_polish_gate(context, call.project, "message", "posted", cleaned);
  if (!gate) return std::unexpected(gate.error());

  std::optional<std::uint64_t> target;
  if (*reply_to) target = static_cast<std::uint64_t>(**reply_to);
  auto posted = agent::post_with_choices(call.project.hub_dir, channel, who, cleaned, false, target, *choices);
  if (!posted) return std::unexpected(posted.error());
  // The bots the post names take it on, or say why not, in the log; the post stands either way.
  bot::route_message_to_bots(call.project.hub_dir, system::data_dir(), channel, who, posted->text, posted->id,
                             posted->notice);

  // The thread is checked after the store, so newer messages lead to a warning and never hold the
  // reply back.
  std::string warning;
  if (target) {
    std::vector<hub::ChannelMessage> newer;
    // Keeps only replies older than the new post, which leaves out the post itself and whatever
    // arrived after it. If the post got id 20, then 12 and 15 are kept and 21 is not.
    for (auto& m : agent::thread_replies(call.project.hub_dir, channel, *target, who, kThreadReads))
      if (m.id < posted->id) newer.push_back(std::move(m));
    const auto& reads = context.shared->channel_reads;
    // A lookup with find adds no entry for a channel that was never read; that case goes to
    // thread_warning as null.
    auto seen = reads.find(channel_key(channel));
    warning = thread_warning(newer, *target, seen == reads.end() ? nullptr : &seen->second);
    if (!warning.empty())
      system::log_line("channel", fmt::format("{}'s reply {} to message {} flagged: newer messages in its thread", who,
                                              posted->id, *target));
    else if (!newer.empty())
      system::log_line("channel", fmt::format("{}'s reply {} to message {} not flagged: the agent knows the {} newer "
                                              "in its thread",
                                              who, posted->id, *target, newer.size()));
    // Must follow thread_warning: recorded any earlier, these messages would all count as seen and
    // no warning could appear. Recording them now keeps the next reply from being flagged for the
    // same ones.
    remember_seen(context, channel, newer);
  }
  std::string delivery = deliver_to_sessions(call, channel, *posted, target, context);
  // Recorded only here, so posts that were refused or failed to store leave no polish entry.
  record_polish_entry(context, call.project, "message", cleaned, *gate, stripped, false);

  std::string notes;
  if (target) notes += fmt::format(", replying to message {}", *target);
  // Looks at the stored post rather than the argument, so the note tells of the buttons the
  // message really has.
  if (posted->choices)
    notes += fmt::format(", with {} choice buttons; the user's pick comes to this session as a reply to it",
                         posted->choices->size());
  notes += call.rename_note;
  std::string head = fmt::format("posted to #{} as message {} (msg:#{}/{}){}", channel, posted->id, channel,
                                 posted->id, notes);
  // Compared with the trimmed original, so removing outer blanks alone is not reported as a
  // clean-up.
  if (cleaned != system::trim(given)) {
    system::log_line("channel", fmt::format("message {} polished from {} to {} chars", posted->id,
                                            system::utf8_char_count(given), system::utf8_char_count(cleaned)));
    head += ", cleaned up to: " + cleaned;
  }
  return head + warning + delivery;
}

// Checks the arguments here and leaves the decision on the question to agent::withdraw_question,
// whose error is returned as it is. On success that call gives back a notice, and the notice's own
// id is the "reply" named in the answer.
ToolReply message_withdraw(const HubCall& call, const Json& arguments, const ToolCallContext& context) {
  auto id = parse_message_id(member(arguments, "id"));
  // Unlike reply_to in message_post, the id is required, so a missing, blank and malformed one all
  // get the same error.
  if (!id || !*id)
    return std::unexpected(std::string("id must be the id of your question, the number message_read shows in brackets."));
  std::optional<std::string> reason;
  // An explicit null counts as no reason given, while any other value that is not text is refused.
  if (const Json* given = member(arguments, "reason"); given && !given->is_null()) {
    if (!given->is_string()) return std::unexpected(std::string("reason must be one line of text, at most 120 characters."));
    reason = given->get<std::string>();
  }
  const std::string channel = bare_channel(call.channel);
  // Refused before the cast to unsigned, as with reply_to in message_post.
  if (**id <= 0)
    return std::unexpected(fmt::format("There is no message {} in {}.", **id, hub::channel_display_name(channel)));
  auto notice = agent::withdraw_question(call.project.hub_dir, channel, static_cast<std::uint64_t>(**id),
                                         context.caller, reason);
  if (!notice) return std::unexpected(notice.error());
  return fmt::format("withdrew message {} in #{}{}: its choice buttons are down and nothing was announced{} (reply {})",
                     **id, channel, call.rename_note,
                     notice->reason ? ", and the reason shows when the user opens the folded line" : "", notice->id);
}

}  // namespace bm::mcp
