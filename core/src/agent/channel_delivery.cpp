/*
 * Carries a channel message to the agent sessions it concerns and words the result.
 * project_sessions lists the candidates from the session records, message_recipients narrows them
 * by direct channel and mentions, channel_message_text wraps the text with its origin and how to
 * answer, and deliver_channel_message wakes, types or queues per session. delivery_report_text
 * then turns the delivery records into sentences for the sender. No state is kept between calls
 * here: the session records and inboxes on disk carry it.
 */
#include "agent/channel_delivery.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "agent/inbox.h"
#include "agent/session_record.h"
#include "hub/channel_messages.h"
#include "system/json.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::agent {
namespace fs = std::filesystem;
namespace {

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// These words go into the log line that deliver_channel_message writes for each recipient.
std::string_view outcome_word(DeliveryOutcome outcome) {
  switch (outcome) {
    case DeliveryOutcome::none: return "None";
    case DeliveryOutcome::delivered: return "Delivered";
    case DeliveryOutcome::queued: return "Queued";
    case DeliveryOutcome::woken: return "Woken";
    case DeliveryOutcome::ended: return "Ended";
    case DeliveryOutcome::failed: return "Failed";
  }
  // Reached only by a value outside the enumerators.
  return "None";
}

}  // namespace

std::vector<SessionEntry> project_sessions(const fs::path& data, const fs::path& hub) {
  std::vector<SessionEntry> entries;
  std::error_code ec;
  // With the error code, a missing sessions folder gives an empty loop and so an empty list, not
  // an exception.
  for (const auto& dir : fs::directory_iterator(data / "sessions", ec)) {
    auto bytes = system::posix::read_file(dir.path() / "meta.json");
    if (!bytes) continue;
    // Parsing without exceptions turns damaged text into a discarded value, which is no object, so
    // the next line skips that session and the others are still listed.
    Json record = Json::parse(*bytes, nullptr, false);
    if (!record.is_object()) continue;
    std::string record_hub = meta_text(record, "hub");
    std::string name = meta_text(record, "author");
    // A session without a signing name cannot be addressed, so it is left out even when its hub
    // matches.
    if (record_hub.empty() || name.empty() || !system::same_path(record_hub, hub)) continue;
    if (record.contains("workflow") && !record["workflow"].is_null()) continue;  // workflow runs take no messages
    // The folder's name serves as the session id, and any non-empty "slept" text marks it as
    // sleeping.
    SessionEntry entry{dir.path().filename().string(), name, std::nullopt, !meta_text(record, "slept").empty()};
    if (std::string ticket = meta_text(record, "ticket"); !ticket.empty()) entry.second = ticket;
    entries.push_back(std::move(entry));
  }
  // Directory order is unspecified. Sorting makes the pick among sessions of the same name in
  // message_recipients repeatable.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return entries;
}

// The text must already be lower-cased; only the ticket is lowered here. In "@t-12 and @t-1" the
// ticket "T-1" first hits "@t-12", is refused because "2" follows, and the search goes on to the
// match at the end.
bool ticket_mentioned(std::string_view lowered, std::string_view ticket) {
  std::string needle = fmt::format("@{}", system::to_lower(ticket));
  for (std::size_t at = lowered.find(needle); at != std::string_view::npos; at = lowered.find(needle, at + 1)) {
    std::size_t end = at + needle.size();
    if (end == lowered.size() || !ascii_alnum(lowered[end])) return true;
  }
  return false;
}

// Only ASCII case is folded, so other letters must match exactly. The ticket counts as a full
// second name, which lets a direct channel be addressed by it.
bool session_answers_to(const SessionEntry& entry, std::string_view name) {
  std::string wanted = system::to_lower_ascii(name);
  return system::to_lower_ascii(entry.name) == wanted || (entry.second && system::to_lower_ascii(*entry.second) == wanted);
}

std::vector<SessionEntry> message_recipients(const std::vector<SessionEntry>& sessions, std::string_view channel,
                                             std::string_view sender, std::string_view text) {
  std::vector<SessionEntry> out;
  channel = hub::channel_without_hash(channel);
  std::string sender_key = system::to_lower(sender);
  // A direct channel yields at most one session for its target: the first one awake, else the
  // first one asleep. With two sessions named Ann, the first sleeping and the second running, the
  // first is noted and then replaced by the second. Sessions signing with the sender's name are
  // passed over.
  if (channel.starts_with('@')) {
    std::string_view target = channel.substr(1);
    const SessionEntry* chosen = nullptr;
    for (const auto& s : sessions) {
      if (!session_answers_to(s, target) || system::to_lower(s.name) == sender_key) continue;
      if (!chosen) chosen = &s;
      if (!s.sleeping) {
        chosen = &s;
        break;
      }
    }
    if (chosen) out.push_back(*chosen);
  }
  // Mentions are collected for direct channels as well, so a direct message can bring in further
  // sessions. Unlike the direct target, every mentioned session is taken, asleep or awake.
  std::string lowered = system::to_lower(text);
  for (const auto& s : sessions) {
    bool mentioned = lowered.find(fmt::format("@{}", system::to_lower(s.name))) != std::string::npos ||
                     (s.second && ticket_mentioned(lowered, *s.second));
    if (!mentioned || system::to_lower(s.name) == sender_key) continue;
    // Keeps the direct target from getting the message twice when the text also mentions it.
    if (std::any_of(out.begin(), out.end(), [&](const SessionEntry& r) { return r.id == s.id; })) continue;
    out.push_back(s);
  }
  return out;
}

std::string channel_message_text(std::string_view text, std::string_view sender, std::string_view channel,
                                 const std::optional<RepliedMessage>& replied) {
  // The format strings are chosen at run time, so the compiler does not check them against the
  // arguments. Both languages must keep the same placeholders in the same order.
  bool ko = system::ui_is_korean();
  // The templates add their own "#", so a leading one is dropped first to avoid doubling it.
  channel = hub::channel_without_hash(channel);
  std::string note;
  if (replied) {
    // The quoted message is put on one line and held to 120 characters, enough to recognise it
    // without repeating it in full.
    std::string earlier(system::utf8_first_chars(system::collapse_white_space(replied->text), 120));
    note = fmt::format(fmt::runtime(ko ? " (메시지 [{}] {}: \"{}\"에 대한 답장)" : " (a reply to message [{}] by {}: \"{}\")"),
                       replied->id, replied->author, earlier);
  }
  // The heading drops the "@", while the answer instruction keeps the whole channel name, since
  // that is what message_post is to be given.
  if (channel.starts_with('@'))
    return fmt::format(fmt::runtime(ko ? "[Brindlemor DM {}] {}: {}{} (답은 message_post로 채널 \"{}\"에 남겨 주세요.)"
                                       : "[Brindlemor DM {}] {}: {}{} (Answer with message_post to the channel \"{}\")."),
                       channel.substr(1), sender, text, note, channel);
  return fmt::format(fmt::runtime(ko ? "[Brindlemor 채널 #{}] {}: {}{} (답은 message_post로 채널 \"{}\"에 남겨 주세요.)"
                                     : "[Brindlemor channel #{}] {}: {}{} (Answer with message_post to the channel \"{}\")."),
                     channel, sender, text, note, channel);
}

// Handles the recipients one after another and adds one record for each, in the order of `to`. A
// failure is logged and recorded, and the rest still get their turn.
std::vector<DeliveryRecord> deliver_channel_message(const fs::path& data, const ChannelMessageOut& message,
                                                    std::string_view channel, const std::vector<SessionEntry>& to,
                                                    const DeliveryOps& ops) {
  std::vector<DeliveryRecord> records;
  for (const auto& s : to) {
    fs::path folder = data / "sessions" / s.id;
    DeliveryOutcome outcome;
    if (s.sleeping) {
      // A missing wake function counts as a failure. A sleeping session gets nothing in its inbox
      // from here, whether waking works or not.
      auto woken = ops.wake ? ops.wake(s.id, message.text) : std::unexpected(std::string("no way to wake it here"));
      outcome = woken ? DeliveryOutcome::woken : DeliveryOutcome::failed;
      if (!woken)
        system::log_line("channel", fmt::format("message {} in {} not handed to sleeping session {}: {}",
                                                message.number, channel, s.id, woken.error()));
    } else {
      auto stamp = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count());
      // Queued before any typing is tried, so a busy session, or a caller without the `idle` and
      // `type` functions, still leaves the message in the inbox.
      auto queued = queue_inbox_message(folder, stamp, message.text);
      if (!queued) {
        system::log_line("channel", fmt::format("message {} in {} not queued for session {}: {}", message.number,
                                                channel, s.id, queued.error()));
        outcome = DeliveryOutcome::failed;
      } else {
        outcome = DeliveryOutcome::queued;
        if (ops.idle && ops.type && ops.idle(s.id)) {
          // Typing takes the queued messages out of the inbox; a failed typing puts them back.
          std::vector<InboxMessage> taken = take_inbox_messages(folder);
          std::vector<std::string_view> texts;
          for (const auto& m : taken) texts.push_back(m.text);
          // An empty result means the inbox was emptied after the queueing above. Nothing is typed
          // then, and the outcome stays queued.
          auto typed = taken.empty() ? std::expected<void, std::string>(std::unexpected(std::string("taken already")))
                                     : ops.type(s.id, fmt::format("{}", fmt::join(texts, "\n\n")));
          if (typed) {
            outcome = DeliveryOutcome::delivered;
          } else {
            // Each message goes back under its own stamp, not the time of the failed attempt.
            for (const auto& m : taken) (void)queue_inbox_message(folder, m.stamp, m.text);
          }
        }
        if (outcome == DeliveryOutcome::queued)
          system::log_line("inbox", fmt::format("message {} queued for busy session {} ({})", message.number, s.id,
                                                s.name));
      }
    }
    system::log_line("channel", fmt::format("message {} in {} by {} for {}: {}", message.number, channel,
                                            message.sender, s.name, outcome_word(outcome)));
    records.push_back({s.id, s.name, outcome});
  }
  return records;
}

std::string delivery_report_text(std::string_view channel, const std::vector<DeliveryRecord>& records) {
  std::string out;
  for (const auto& r : records) {
    switch (r.outcome) {
      case DeliveryOutcome::delivered:
        out += fmt::format(" Delivered to {}: typed into its idle session now.", r.name);
        break;
      case DeliveryOutcome::queued:
        out += fmt::format(" Queued for {}: it is busy and gets the message at its next tool call or turn.", r.name);
        break;
      case DeliveryOutcome::woken:
        out += fmt::format(" Delivered to {}: its sleeping session was woken with it.", r.name);
        break;
      case DeliveryOutcome::failed:
        out += fmt::format(" Not delivered to {}: handing it over failed; it waits in the channel.", r.name);
        break;
      case DeliveryOutcome::none:
      // A record still at its default `none` is reported like an ended session.
      case DeliveryOutcome::ended:
        out += fmt::format(" Not delivered to {}: its session has ended.", r.name);
        break;
    }
  }
  // Only a direct channel gets this sentence: "@ann" without recipients says that no running
  // session signs as ann. An ordinary channel that reached nobody gives an empty string.
  if (records.empty() && hub::channel_without_hash(channel).starts_with('@'))
    out = fmt::format(" No running session signs as {}: the message waits in the channel, not delivered.",
                      hub::channel_without_hash(channel).substr(1));
  return out;
}

}  // namespace bm::agent
