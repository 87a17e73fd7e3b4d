/*
 * Widens a hand-off check from one channel to the project's others. gather_handoff_chain takes the
 * other channels from the most recently changed back and loads their messages until one has not
 * changed since the person last wrote, or a cap is hit. latest_person_time moves that moment
 * forward with each channel read, so a newer message from the person cuts the walk short.
 * recent_other_channels only names the channels changed since a given time.
 */
#include "bot/handoff_reach.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "hub/channel_post.h"
#include "project/channel_rows.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;

// Counts channels that gave messages; ones with nothing up to the hand-off don't use it up.
constexpr std::size_t kMostChannels = 20;
constexpr double kOldestSeconds = 86400;
constexpr std::size_t kMessagesPerChannel = 200;
constexpr double kQuietSeconds = 600;

bool is_user(const std::string& author, SelfNameMemo& memo) {
  // The false stored first is a placeholder, replaced only when the name is new.
  auto [at, fresh] = memo.try_emplace(author, false);
  if (fresh) at->second = system::is_self_name(author);
  return at->second;
}

}  // namespace

// With 100 already seen, a limit of 130 and the person's messages at 90, 120 and 150, the time
// moves to 120.
void latest_person_time(bool& person_seen, double& person_time, const std::vector<hub::ChannelMessage>& messages,
                        double limit, SelfNameMemo& memo) {
  for (const auto& message : messages) {
    if (message.notice || message.secs > limit) continue;
    if (person_seen && message.secs <= person_time) continue;
    if (!is_user(message.author, memo)) continue;
    person_seen = true;
    person_time = message.secs;
  }
}

HandoffReach gather_handoff_chain(const fs::path& hub, std::string_view channel,
                                  const std::vector<hub::ChannelMessage>& recent, double now) {
  HandoffReach reach;
  if (recent.empty()) return reach;
  // `recent` must be in file order with the hand-off last: its time, not the clock, bounds what is
  // kept.
  const double reference = recent.back().secs;
  SelfNameMemo memo;
  latest_person_time(reach.person_seen, reach.person_time, recent, reference, memo);

  std::optional<std::string> own;
  if (auto file = hub::channel_file(hub, channel)) own = system::to_lower(file->stem().string());
  std::vector<std::pair<std::string, double>> others;
  for (auto& name : project::list_channels(hub)) {
    if (own && system::to_lower(name) == *own) continue;
    if (auto changed = hub::channel_modified(hub, name)) others.emplace_back(std::move(name), *changed);
  }
  // Newest first is what lets the loop stop at one channel and drop the rest.
  std::stable_sort(others.begin(), others.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

  // The channels from `from` on that could still hold part of the chain.
  auto log_cap = [&](std::size_t from) {
    std::size_t skipped = 0;
    for (std::size_t i = from; i < others.size(); ++i)
      if (!reach.person_seen || others[i].second >= reach.person_time) ++skipped;
    system::log_line("handoff", fmt::format("chain reach capped in {}: read {} other channel(s), skipped {} (at most {}, "
                                            "within {}s)",
                                            channel, reach.channels_read, skipped, kMostChannels, kOldestSeconds));
  };
  for (std::size_t i = 0; i < others.size(); ++i) {
    const auto& [name, changed] = others[i];
    // Strictly later, so a channel changed at the very moment the person wrote is still read.
    const bool before_person = reach.person_seen && reach.person_time > changed;
    if (reach.channels_read == kMostChannels) {
      if (!before_person) log_cap(i);
      break;
    }
    if (before_person) break;  // no older channel can belong to the chain
    if (changed < reference - kOldestSeconds) {
      log_cap(i);
      break;
    }
    auto messages = hub::load_channel_messages(hub, name, hub::ChannelRead::newest, 0, kMessagesPerChannel);
    std::erase_if(messages, [&](const hub::ChannelMessage& m) { return m.secs > reference; });
    if (messages.empty()) continue;
    // Must come before the messages are moved out below.
    latest_person_time(reach.person_seen, reach.person_time, messages, reference, memo);
    reach.messages.insert(reach.messages.end(), std::make_move_iterator(messages.begin()),
                          std::make_move_iterator(messages.end()));
    ++reach.channels_read;
    if (now - changed > kQuietSeconds) ++reach.quiet_channels;
  }
  return reach;
}

std::vector<std::string> recent_other_channels(const fs::path& hub, std::string_view channel, double since) {
  std::vector<std::string> recent;
  std::optional<std::string> own;
  // If this channel's file can't be resolved, no channel is left out as its own.
  if (auto file = hub::channel_file(hub, channel)) own = system::to_lower(file->string());
  for (auto& name : project::list_channels(hub)) {
    auto changed = hub::channel_modified(hub, name);
    if (!changed || *changed < since) continue;
    auto file = hub::channel_file(hub, name);
    if (own && file && system::to_lower(file->string()) == *own) continue;
    recent.push_back(std::move(name));
  }
  return recent;
}

}  // namespace bm::bot
