/*
 * Takes a message already stored in a channel and hands it to the agent sessions it addresses.
 * deliver_user_message lists the project's sessions, narrows them to the addressed ones, builds
 * one prompt for them all and gives it to hand_over target by target. A live session gets the text
 * typed in, and a sleeping one is woken with it. The separate outcomes are then folded into one,
 * with problems taking precedence over deliveries.
 */
#include "commands/message_delivery.h"

#include <fmt/format.h>
#include <optional>

#include "agent/message_targets.h"
#include "agent/session_helpers.h"
#include "agent/session_host.h"
#include "commands/command_support.h"
#include "mission/launch/wake_session.h"
#include "sessions/session_utils.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"

namespace bm::app::commands {
namespace {

namespace fs = std::filesystem;
using agent::DeliveryOutcome;

// Passed to list_message_targets as its test for a running host: a socket counts as live when a
// process id is found for it.
bool host_is_live(const fs::path& socket) { return agent::live_host_pid(socket).has_value(); }

// A sleeping session is woken with the prompt; a live one is typed into on a thread of
// its own, so it counts as delivered even if the typing later fails.
DeliveryOutcome hand_over(const fs::path& data, const agent::MessageTarget& target, const std::string& prompt) {
  if (!target.asleep) {
    sessions::deliver_typed_request(data, target.id, prompt);
    return DeliveryOutcome::delivered;
  }
  // Waking needs the terminal helper program. Without it the session stays asleep, and the outcome
  // is a failure with a logged reason, not an error to the caller.
  auto zor = agent::find_zor_binary();
  if (!zor) {
    system::log_line("channel", fmt::format("session {} not woken: {}", target.id,
                                            system::ui_is_korean()
                                                ? "터미널 세션을 시작할 brindlemor-zor가 앱에 없습니다."
                                                : "The app has no brindlemor-zor to start terminal sessions with."));
    return DeliveryOutcome::failed;
  }
  auto woken = mission::wake_session_with_request(data, *zor, target.id, prompt);
  if (!woken) {
    system::log_line("channel", fmt::format("session {} not woken: {}", target.id, woken.error()));
    return DeliveryOutcome::failed;
  }
  return DeliveryOutcome::woken;
}

}  // namespace

// A cheap first test that may say yes too often: the "@" in "a@b" passes too, and
// addressed_targets makes the real choice later.
bool may_address_sessions(std::string_view channel, std::string_view text) {
  return agent::is_direct_channel(channel) || text.find('@') != std::string_view::npos;
}

DeliveryOutcome deliver_user_message(const std::string& project, std::string_view channel,
                                     const hub::ChannelMessage& posted,
                                     const std::optional<agent::RepliedMessage>& replied) {
  const fs::path data = system::data_dir();
  bool direct = agent::is_direct_channel(channel);
  // Stays empty when the message can address nobody or the project has no folder.
  std::vector<agent::MessageTarget> targets;
  if (may_address_sessions(channel, posted.text))
    if (auto folder = find_project_folder(project)) targets = agent::list_message_targets(data, *folder, host_is_live);
  std::vector<agent::MessageTarget> to = agent::addressed_targets(targets, channel, posted.text);
  // Returning here also guarantees that the loop below runs at least once, which the dereference
  // of first at the end relies on.
  if (to.empty()) return direct ? DeliveryOutcome::ended : DeliveryOutcome::none;
  std::string prompt = agent::channel_message_text(posted.text, acting_user(), channel, replied);
  std::optional<DeliveryOutcome> first, first_problem;
  for (const auto& target : to) {
    DeliveryOutcome outcome = hand_over(data, target, prompt);
    system::log_line("channel", fmt::format("message {} in {} for {}: {}", posted.id, hub::channel_display_name(channel),
                                            target.name, delivery_word(outcome)));
    if (!first) first = outcome;
    // A problem does not stop the loop, so later targets still get the message. Outcomes woken,
    // failed, delivered leave first = woken and first_problem = failed, and the answer is failed;
    // delivered, woken gives delivered.
    if (!first_problem && outcome != DeliveryOutcome::delivered && outcome != DeliveryOutcome::woken)
      first_problem = outcome;
  }
  return first_problem.value_or(*first);
}

std::string_view delivery_word(DeliveryOutcome d) {
  switch (d) {
    case DeliveryOutcome::none: return "none";
    case DeliveryOutcome::delivered: return "delivered";
    case DeliveryOutcome::queued: return "delivered";
    case DeliveryOutcome::woken: return "woken";
    case DeliveryOutcome::ended: return "ended";
    case DeliveryOutcome::failed: return "failed";
  }
  // Reached only by a value outside the listed enumerators.
  return "none";
}

}  // namespace bm::app::commands
