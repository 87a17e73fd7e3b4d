/*
 * Decides which bots a channel message may hand work to. handoff_targets finds the mentioned bots
 * and puts each to check_bot_handoff_pair, which counts the hand-offs since a person last wrote,
 * then the messages the two bots exchanged within the window. Both counts are rebuilt from the
 * channel logs on each call, other channels included, so no counter is kept between calls. A
 * refusal is logged and posted as a notice, whose exact text later calls look for before posting
 * again.
 */
#include "bot/handoff_guard.h"

#include <fmt/format.h>
#include <optional>

#include <algorithm>
#include <chrono>
#include <memory>
#include <system_error>

#include "bot/handoff_reach.h"
#include "bot/mentions.h"
#include "hub/channel_post.h"
#include "system/korean_particles.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;

// The pair refusal text spells this out as 10 minutes instead of using the constant, so the two
// must change together.
constexpr double kWindowSeconds = 600;
// Compared with a strict greater-than: a count of 12 passes and 13 is refused.
constexpr std::size_t kChainLimit = 12;
constexpr std::size_t kPairLimit = 30;
constexpr std::size_t kMessagesRead = 200;
constexpr std::string_view kAppAuthor = "Brindlemor";

double unix_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::optional<fs::path> log_file(const fs::path& hub, std::string_view channel) {
  auto file = hub::channel_file(hub, channel);
  if (!file) return std::nullopt;
  return *file;
}

// The known bots a message hands to: the names it mentions but its author's.
bool hands_to_a_bot(const hub::ChannelMessage& message, const std::vector<std::string>& bot_names) {
  auto names = mentioned_names(message.text, bot_names);
  names.erase(system::to_lower(message.author));
  return !names.empty();
}

// The channel's own recent messages with the chain's reach into the other channels,
// merged by time.
HandoffReach whole_conversation(const fs::path& hub, std::string_view channel,
                                const std::vector<hub::ChannelMessage>& recent, double now) {
  HandoffReach reach = gather_handoff_chain(hub, channel, recent, now);
  // Own messages go in front before the stable sort, so at equal times they stay ahead of other
  // channels' messages. The chain count walks this list from the back and relies on its time
  // order.
  reach.messages.insert(reach.messages.begin(), recent.begin(), recent.end());
  std::stable_sort(reach.messages.begin(), reach.messages.end(),
                   [](const auto& a, const auto& b) { return a.secs < b.secs; });
  return reach;
}

}  // namespace

// A message's id is the byte offset just past its newline. With the log "ab\ncd\n" and start 3,
// byte 2 is a newline, so "cd" is whole and gets id 3 + 2 + 1 = 6; with start 4, byte 3 is 'c', so
// the remainder "d" is dropped.
std::vector<hub::ChannelMessage> read_message_lines(const fs::path& hub, const fs::path& log, std::FILE* file,
                                                    std::uint64_t start, std::uint64_t end) {
  std::vector<hub::ChannelMessage> messages;
  if (start >= end) return messages;
  bool skip_first = false;
  if (start > 0) {
    if (std::fseek(file, static_cast<long>(start - 1), SEEK_SET) != 0) return messages;
    int before = std::fgetc(file);
    if (before == EOF) return messages;
    skip_first = before != '\n';
  } else if (std::fseek(file, 0, SEEK_SET) != 0) {
    return messages;
  }
  std::string bytes(end - start, '\0');
  if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) return messages;
  std::size_t at = 0;
  while (at < bytes.size()) {
    auto newline = bytes.find('\n', at);
    if (newline == std::string::npos) break;  // still being written
    std::string_view line(bytes.data() + at, newline - at);
    std::uint64_t id = start + newline + 1;
    if (skip_first) skip_first = false;
    else if (!line.empty())
      if (auto message = hub::parse_channel_line(hub, log, line, id)) messages.push_back(std::move(*message));
    at = newline + 1;
  }
  return messages;
}

// Guesses 1024 bytes per message and widens the window fourfold until enough messages parse or the
// log's start is reached. For 200 messages the first try covers 204800 bytes, the next 819200;
// each try parses its whole window anew and replaces the result.
std::vector<hub::ChannelMessage> read_channel_messages(const fs::path& hub, std::string_view channel,
                                                       std::optional<std::uint64_t> end_given, std::size_t count) {
  std::vector<hub::ChannelMessage> messages;
  auto log = count == 0 ? std::nullopt : log_file(hub, channel);
  if (!log) return messages;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(log->c_str(), "rb"), &std::fclose);
  if (!file) return messages;
  std::error_code ec;
  std::uint64_t size = fs::file_size(*log, ec);
  if (ec) return messages;
  // An offset past the file's size is clamped, since read_message_lines returns nothing when it
  // can't fill its range.
  std::uint64_t end = std::min(end_given.value_or(size), size);
  std::uint64_t window = static_cast<std::uint64_t>(count) * 1024;
  while (true) {
    std::uint64_t start = end > window ? end - window : 0;
    messages = read_message_lines(hub, *log, file.get(), start, end);
    if (start == 0 || messages.size() >= count) break;
    window *= 4;
  }
  if (messages.size() > count) messages.erase(messages.begin(), messages.end() - static_cast<std::ptrdiff_t>(count));
  return messages;
}

std::size_t count_pair_messages(const std::vector<hub::ChannelMessage>& messages, double since, std::string_view a,
                                std::string_view b, const std::vector<std::string>& bot_names) {
  const std::string first = system::to_lower(a), second = system::to_lower(b);
  std::size_t total = 0;
  for (const auto& m : messages) {
    if (m.notice || m.secs < since || system::is_self_name(m.author)) continue;
    std::string author = system::to_lower(m.author);
    auto names = mentioned_names(m.text, bot_names);
    if ((author == first && names.contains(second)) || (author == second && names.contains(first))) ++total;
  }
  return total;
}

// The wording must come out the same for repeated refusals: check_bot_handoff_pair compares it
// with posted notices, and a running count in it would make each refusal look new.
std::string handoff_refusal_line(HandoffStop stop, std::string_view target, std::string_view sender) {
  bool korean = system::ui_is_korean();
  if (stop == HandoffStop::chain)
    return korean ? fmt::format("에이전트끼리 일을 넘기지 않게 멈췄습니다. {}번 연달아 넘겼습니다. 사람이 글을 쓰면 다시 넘어갑니다.",
                                kChainLimit)
                  : fmt::format("Stopped passing work between agents: they passed it along {} times in a row. It "
                                "resumes when a person writes here.",
                                kChainLimit);
  if (korean)
    return system::fix_korean_particles(fmt::format(
        "@{}에게 넘기지 않았습니다. {}와(과) 10분 동안 {}번 주고받았습니다. 몇 분 뒤에 다시 넘어갑니다.", target, sender,
        kPairLimit));
  return fmt::format("Not handed to @{}: it and {} passed work back and forth {} times in 10 minutes. It resumes in a "
                     "few minutes.",
                     target, sender, kPairLimit);
}

bool check_bot_handoff_pair(const fs::path& hub, std::string_view channel, ChannelPosition position,
                            std::string_view sender, std::string_view target, const std::vector<std::string>& bot_names) {
  double now = unix_now();
  double cutoff = now - kWindowSeconds;
  if (system::is_self_name(sender)) return true;
  // A known position ends the read at the handed-on message, so anything written after it in this
  // channel isn't read here.
  auto recent = read_channel_messages(hub, channel, position.known ? std::optional(position.offset) : std::nullopt,
                                      kMessagesRead);
  auto conversation = whole_conversation(hub, channel, recent, now);

  std::optional<std::pair<HandoffStop, std::size_t>> refusal;
  std::size_t chain = 0;
  // Walks back from the newest message to the person's last one. Notices are passed over, so
  // refusal lines neither lengthen nor end the chain; a bot message naming no other bot doesn't
  // add to it, but doesn't end it either.
  for (auto it = conversation.messages.rbegin(); it != conversation.messages.rend(); ++it) {
    if (it->notice) continue;
    if (system::is_self_name(it->author)) break;
    if (hands_to_a_bot(*it, bot_names)) ++chain;
  }
  if (chain > kChainLimit) {
    if (conversation.channels_read > 0)
      system::log_line("handoff", fmt::format("chain at {} since a person last wrote, across {} channel(s), {} quiet for "
                                              "over {}s",
                                              chain, conversation.channels_read + 1, conversation.quiet_channels,
                                              kWindowSeconds));
    refusal = {HandoffStop::chain, chain};
  }
  if (!refusal) {
    std::string from = system::to_lower(sender), to = system::to_lower(target);
    auto counted = [&](const std::vector<hub::ChannelMessage>& messages) {
      return count_pair_messages(messages, cutoff, from, to, bot_names);
    };
    std::size_t total = counted(recent);
    auto active = recent_other_channels(hub, channel, cutoff);
    for (const auto& other : active) total += counted(read_channel_messages(hub, other, std::nullopt, kMessagesRead));
    if (total > kPairLimit) {
      system::log_line("handoff", fmt::format("pair {} <-> {} at {} within {}s across {} channel(s)", from, to, total,
                                              kWindowSeconds, active.size() + 1));
      refusal = {HandoffStop::pair, total};
    }
  }
  if (!refusal) return true;

  auto [stop, count] = *refusal;
  system::log_line("handoff", fmt::format("{} -> {} in {} refused: {}({})", sender, target, channel,
                                          stop == HandoffStop::chain ? "chain" : "pair", count));
  std::string line = handoff_refusal_line(stop, target, sender);
  // Read again without the position, because an earlier refusal line stands after the message it
  // refused.
  auto newest = read_channel_messages(hub, channel, std::nullopt, kMessagesRead);
  auto again = gather_handoff_chain(hub, channel, newest, unix_now());
  // Once other channels took part, the stretch starts at the person's latest time in whichever
  // channel that was; otherwise it starts at the person's last message in this one.
  bool bounded_by_time = again.channels_read > 0 && again.person_seen;
  for (auto it = newest.rbegin(); it != newest.rend(); ++it) {
    if (bounded_by_time ? it->secs < again.person_time : (!it->notice && system::is_self_name(it->author))) break;
    // The same line already stands in this stretch, so the hand-off is refused without posting it
    // twice.
    if (it->notice && it->text == line) return false;
  }
  // Marked as a notice so that both counts skip it.
  hub::ChannelPost notice;
  notice.notice = true;
  if (auto posted = hub::post_channel_line(hub, channel, kAppAuthor, line, notice); !posted)
    system::log_line("handoff", fmt::format("refusal line in {} not posted: {}", channel, posted.error()));
  return false;
}

std::vector<Bot> handoff_targets(const BotsLocation& location, const fs::path& hub, std::string_view channel,
                                 std::string_view sender, std::string_view text, ChannelPosition position) {
  std::vector<Bot> targets;
  auto mentioned = mentioned_bots(location, text);
  std::string from = system::to_lower(sender);
  std::erase_if(mentioned, [&](const Bot& bot) { return system::to_lower(bot.name) == from; });
  if (mentioned.empty()) return targets;
  // All listed bots, not just the mentioned ones, since the chain counts hand-offs among any of
  // them.
  std::vector<std::string> names;
  for (const auto& bot : list_bots(location)) names.push_back(bot.name);
  // Each bot is judged on its own, so some may pass while others are refused. The chain refusal
  // names no target, so a second refused bot finds the first one's notice; a pair refusal names
  // both bots and is posted per pair.
  for (auto& bot : mentioned)
    if (check_bot_handoff_pair(hub, channel, position, sender, bot.name, names)) targets.push_back(std::move(bot));
  return targets;
}

}  // namespace bm::bot
