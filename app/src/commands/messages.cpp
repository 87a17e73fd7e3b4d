/*
 * Serves the window's channel panes: reading messages, posting a plain line and pressing one of a
 * question's buttons. Handlers read their arguments in order, resolve the project to its hub
 * folder and then work on that folder's channel. Both writing commands store through
 * post_channel_line and answer with the stored message in the view form that reading also uses. A
 * plain post is further handed to the addressed sessions and then to the bots, while a button
 * press is stored as a reply and logged.
 */
#include "commands/messages.h"

#include <algorithm>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <vector>

#include "bot/channel_bots.h"
#include "commands/command_support.h"
#include "commands/message_delivery.h"
#include "hub/channel_post.h"
#include "phone/question_state.h"
#include "system/log.h"
#include "shell/args.h"
#include "system/language.h"
#include "system/memory_release.h"
#include "system/paths.h"
#include "wire/comment_view.h"

namespace bm::app::commands {
namespace {

using shell::CommandResult;
using shell::optional_arg;
using shell::required_arg;

// Used when the request names no limit; a larger one may be asked for, up to the cap below.
constexpr std::uint64_t kDefaultLimit = 100;
constexpr std::uint64_t kMostMessages = 1000;

CommandResult messages(const Json& args) {
  constexpr std::string_view kName = "messages";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto channel = required_arg<std::string>(args, "channel", kName);
  if (!channel) return std::unexpected(channel.error());
  auto after = optional_arg<std::uint64_t>(args, "after", kName);
  if (!after) return std::unexpected(after.error());
  auto limit = optional_arg<std::uint64_t>(args, "limit", kName);
  if (!limit) return std::unexpected(limit.error());
  auto hub = hub_dir_of_project(*project);
  if (!hub) return std::unexpected(hub.error());
  // No limit gives 100, a limit of 20 gives 20, and 5000 is cut to 1000.
  std::uint64_t most = limit->has_value() ? std::min(**limit, kMostMessages) : kDefaultLimit;
  // A limit of zero is answered at once with an empty list, without reading the channel.
  if (most == 0) return Json::array();
  // The test is for presence, not value: an "after" of 0 still reads in the after mode, and only a
  // missing one asks for the newest messages.
  auto read = after->has_value()
                  ? hub::load_channel_messages(*hub, *channel, hub::ChannelRead::after, **after, most)
                  : hub::load_channel_messages(*hub, *channel, hub::ChannelRead::newest, 0, most);
  Json answer = wire::serialize_comment_views(read);
  system::release_memory_soon();
  return answer;
}

CommandResult post_message(const Json& args) {
  constexpr std::string_view kName = "post_message";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto channel = required_arg<std::string>(args, "channel", kName);
  if (!channel) return std::unexpected(channel.error());
  auto text = required_arg<std::string>(args, "text", kName);
  if (!text) return std::unexpected(text.error());
  auto hub = hub_dir_of_project(*project);
  if (!hub) return std::unexpected(hub.error());
  // The default ChannelPost makes this a plain line, with no reply target set. Everything below
  // needs the stored message, so a failure ends the command before any session or bot hears of it.
  auto posted = hub::post_channel_line(*hub, *channel, acting_user(), *text, hub::ChannelPost{});
  if (!posted) {
    // The translation hangs on the exact English sentence from the hub. If that wording changes,
    // this comparison must change with it, or Korean users get the English text.
    if (posted.error() == "The message is empty." && system::ui_is_korean())
      return std::unexpected(std::string("메시지가 비어 있습니다."));
    return std::unexpected(posted.error());
  }
  // The review comments and notes the panes post go to the sessions they address.
  deliver_user_message(*project, *channel, *posted, std::nullopt);
  // Stored first: the post stands whatever the bots make of it.
  bot::route_message_to_bots(*hub, system::data_dir(), *channel, posted->author, posted->text, posted->id,
                             posted->notice);
  // The delivery outcome is not part of the answer. The window learns that the message was stored,
  // and how the sessions took it is found in the log.
  return wire::serialize_comment_view(*posted);
}

// The user's press on one of a question's buttons, kept as the user's reply carrying the
// pressed answer; a taken-back question and an answer it does not offer are refused.
CommandResult choose_message(const Json& args) {
  constexpr std::string_view kName = "choose_message";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto channel = required_arg<std::string>(args, "channel", kName);
  if (!channel) return std::unexpected(channel.error());
  auto id = required_arg<std::uint64_t>(args, "id", kName);
  if (!id) return std::unexpected(id.error());
  auto choice = required_arg<std::string>(args, "choice", kName);
  if (!choice) return std::unexpected(choice.error());
  auto hub = hub_dir_of_project(*project);
  if (!hub) return std::unexpected(hub.error());
  // Only for sentences and log lines; the hub calls keep using the channel as it was given.
  std::string place = hub::channel_display_name(hub::channel_without_hash(*channel));
  auto question = hub::find_channel_message(*hub, *channel, *id);
  if (!question) return std::unexpected(fmt::format("There is no message {} in {}.", *id, place));
  // Tested before the choice itself, so a press on a withdrawn question is told of the withdrawal
  // even when the answer was not on offer either.
  if (phone::question_answer_state(*hub, *channel, *question).kind == phone::QuestionState::Kind::withdrawn) {
    system::log_line("channel", fmt::format("choice on message {} of {} refused: its agent withdrew the question", *id,
                                            place));
    return std::unexpected(fmt::format("{} withdrew message {}: it takes no answer any more.", question->author, *id));
  }
  // A message without choices gets an empty list, so whatever is pressed on it is refused below.
  // The list is a local copy that must outlive the iterator, which is used again in the last log
  // line.
  const auto offered = question->choices.value_or(std::vector<std::string>{});
  // The match is exact: with "Yes" and "No" on offer, "yes" is refused.
  auto pressed = std::find(offered.begin(), offered.end(), *choice);
  if (pressed == offered.end()) {
    system::log_line("channel", fmt::format("choice on message {} of {} refused: not one it offers", *id, place));
    return std::unexpected(fmt::format("Message {} does not offer \"{}\".", *id, *choice));
  }
  hub::ChannelPost post;
  // This link is what marks the line as the answer to that question, since its text is just the
  // choice.
  post.reply_to = *id;
  std::string chooser = acting_user();
  auto reply = hub::post_channel_line(*hub, *channel, chooser, *choice, post);
  if (!reply) return std::unexpected(reply.error());
  // The position is counted from one for the log: picking "No" from "Yes" and "No" gives 1 + 1,
  // written as "choice 2 of 2".
  system::log_line("channel", fmt::format("choice {} of {} picked on message {} of {} by {}: reply {}",
                                          pressed - offered.begin() + 1, offered.size(), *id, place, chooser, reply->id));
  return wire::serialize_comment_view(*reply);
}

const shell::CommandRow kRows[] = {
    {"messages", "project,channel,after,limit", messages},
    {"post_message", "project,channel,text", post_message},
    {"choose_message", "project,channel,id,choice", choose_message},
};

}  // namespace

std::span<const shell::CommandRow> messages_commands() { return kRows; }

}  // namespace bm::app::commands
