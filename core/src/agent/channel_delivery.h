#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::agent {

// Handing a channel message to the agent sessions it names: the direct channel's
// session, or every session mentioned with "@" and its name. A sleeping session is woken
// with it; a running one gets it in its inbox, typed in at once when it is idle.

struct SessionEntry {
  std::string id;
  std::string name;                   // the name it signs with
  std::optional<std::string> second;  // its ticket, a second name it answers to
  bool sleeping = false;
};

// The project's agent sessions (those whose record names its hub), sorted by id.
std::vector<SessionEntry> project_sessions(const std::filesystem::path& data, const std::filesystem::path& hub);

// "@" and the ticket in the lower-cased text, not followed by an ASCII letter or digit.
bool ticket_mentioned(std::string_view lowered, std::string_view ticket);

// The name or the second name equals the text, ASCII letters in any case.
bool session_answers_to(const SessionEntry& entry, std::string_view name);

std::vector<SessionEntry> message_recipients(const std::vector<SessionEntry>& sessions, std::string_view channel,
                                             std::string_view sender, std::string_view text);

struct RepliedMessage {
  std::uint64_t id = 0;
  std::string author;
  std::string text;
};

// What a session is given for a channel message: where it came from and how to answer.
std::string channel_message_text(std::string_view text, std::string_view sender, std::string_view channel,
                                 const std::optional<RepliedMessage>& replied);

enum class DeliveryOutcome { none, delivered, queued, woken, ended, failed };

struct DeliveryRecord {
  std::string id;
  std::string name;
  DeliveryOutcome outcome = DeliveryOutcome::none;
};

struct ChannelMessageOut {
  std::uint64_t number = 0;
  std::string text;  // as handed to sessions
  std::string sender;
};

// What the caller can do with a session: ask whether it is idle, type into it, wake it.
struct DeliveryOps {
  std::function<bool(const std::string& id)> idle;
  std::function<std::expected<void, std::string>(const std::string& id, std::string_view text)> type;
  std::function<std::expected<void, std::string>(const std::string& id, std::string_view text)> wake;
};

std::vector<DeliveryRecord> deliver_channel_message(const std::filesystem::path& data, const ChannelMessageOut& message,
                                                    std::string_view channel, const std::vector<SessionEntry>& to,
                                                    const DeliveryOps& ops);

// One sentence per record, each after a blank; for a direct channel nobody signs as,
// the sentence that says so.
std::string delivery_report_text(std::string_view channel, const std::vector<DeliveryRecord>& records);

}  // namespace bm::agent
