#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bot/bot_folders.h"
#include "bot/bot_record.h"

namespace bm::bot {

// One bot a note addresses: its name lower-cased and what the note asks of it.
struct BotMention {
  std::string name;
  std::string request;
  bool operator==(const BotMention&) const = default;
};

// The careful reader for notes: skips code spans and e-mail addresses, names of at most
// 32 characters, each name once, in order of first appearance.
std::vector<BotMention> parse_bot_mentions(std::string_view text);

// The plain reader for channel messages: the lower-cased names after every "@" that no
// letter, digit, "-" or "_" comes before, each once.
std::vector<std::string> message_mention_names(std::string_view text);
// The hub's bots that a channel message names, in order of first mention.
std::vector<Bot> mentioned_bots(const BotsLocation& location, std::string_view text);
// Of the given names, those the text mentions as "@" and the whole name (lower-cased).
std::set<std::string> mentioned_names(std::string_view text, const std::vector<std::string>& names);

// The bot of that name (any case, leading "@" ignored), else the one that formerly bore it.
std::optional<Bot> find_watcher(const std::vector<Bot>& bots, std::string_view name);

// "CRM note", "calendar event", "issue comment" or "document comment", by the ref's kind.
std::string note_kind(std::string_view ref);

// Where a note's mentions lead, decided before anything is handed over.
struct MentionStep {
  enum class Kind { own, bot, offer } kind = Kind::offer;
  BotMention mention;
  std::optional<Bot> bot;            // for `bot`
  std::filesystem::path hub_folder;  // for `bot`: the hub it works in
  std::string request;               // for `bot`: the request text handed over
};
struct MentionPlan {
  std::string kind;  // note_kind of the ref
  std::vector<MentionStep> steps;  // in mention order, ending at the first bot found
};
// Reads the note's mentions and finds, in order, the first that reaches a bot: a
// mention of the author itself is skipped (and logged), names without a bot are to be
// offered to the workflow-trigger watchers.
MentionPlan plan_note_mentions(const std::filesystem::path& root, const std::optional<std::filesystem::path>& hub_folder,
                               std::string_view text, std::string_view ref, std::string_view author);

// How the hand-off is carried out: handing the request to the bot as its mission
// (the mission's number, or the bot's refusal), and offering the mention to the
// workflow-trigger watchers (whether one woke).
struct MentionDelivery {
  std::function<std::expected<std::int64_t, std::string>(const std::filesystem::path& hub, const Bot& bot,
                                                         std::string_view request, std::string_view author,
                                                         std::optional<std::string> ref)>
      hand;
  std::function<bool(const std::optional<std::filesystem::path>& hub, std::string_view text, std::string_view ref,
                     std::string_view author)>
      wake_trigger;
};
// Carries the plan out: hands the request to the first bot reached and logs every
// outcome; never fails toward the caller. Gives the mission number of the hand-off.
std::optional<std::int64_t> route_mentions(const std::filesystem::path& root,
                                           const std::optional<std::filesystem::path>& hub_folder,
                                           std::string_view text, std::string_view ref, std::string_view author,
                                           const MentionDelivery& delivery);

}  // namespace bm::bot
