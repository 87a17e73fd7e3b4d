#include "commands/channels.h"

#include "agent/cmdline.h"
#include "agent/message_targets.h"
#include "agent/session_command.h"
#include "agent/session_helpers.h"
#include "agent/session_host.h"
#include "agent/session_sleep.h"
#include "commands/command_support.h"
#include "hub/channel_send.h"
#include "mission/launch/approval.h"
#include "sessions/session_utils.h"
#include "shell/args.h"
#include "system/language.h"
#include "system/paths.h"
#include "task_frame.h"

namespace bm::app::commands {

namespace {

using shell::CommandResult;
namespace fs = std::filesystem;

constexpr std::size_t kSearchLimit = 50;

// The window's form of one message: the optional keys only when present.
Json message_view(const hub::ChannelMessage& message) {
  Json view = Json::object();
  view["id"] = message.id;
  view["author"] = message.author;
  view["text"] = message.text;
  view["time"] = message.time;
  view["notice"] = message.notice;
  if (message.reply_to) view["reply_to"] = *message.reply_to;
  if (message.choices) view["choices"] = *message.choices;
  if (message.withdraws) view["withdraws"] = true;
  if (message.reason) view["reason"] = *message.reason;
  return view;
}

Json messages_view(const std::vector<hub::ChannelMessage>& messages) {
  Json list = Json::array();
  for (const auto& message : messages) list.push_back(message_view(message));
  return list;
}

Json target_view(const hub::MessageTarget& target) {
  Json view = {{"id", target.id}, {"name", target.name}, {"asleep", target.asleep}};
  if (target.ticket) view["ticket"] = *target.ticket;
  return view;
}

bool host_alive(const fs::path& socket) { return agent::live_host_pid(socket).has_value(); }

// A sleeping session started again on its conversation, the prompt as its first input.
std::expected<void, std::string> wake_with(const std::string& session, const std::string& prompt) {
  auto zor = agent::find_zor_binary();
  if (!zor)
    return std::unexpected(std::string(system::ui_is_korean()
                                           ? "앱에 터미널 세션을 시작할 brindlemor-zor가 없습니다."
                                           : "The app has no brindlemor-zor to start terminal sessions with."));
  const fs::path data = system::data_dir();
  const std::string approval = mission::approval_mode(data);
  agent::RulesDelivery rules;
  return agent::wake_sleeping_session(
      data, *zor, session, prompt,
      [approval, rules](const std::string& engine, const std::string& conversation, const std::string& cwd,
                        const std::string& request, const fs::path& mcp, const fs::path& zor_path,
                        const fs::path& ipc) -> std::optional<std::vector<std::string>> {
        auto args = agent::interactive_agent_argv(
            engine, request, approval, agent::ToolContext{mcp.string(), zor_path.string(), ipc.string()}, rules);
        if (!args) return std::nullopt;
        return agent::append_resume_args(engine, std::move(*args), !request.empty(), conversation, cwd, true);
      });
}

// Typing runs on a thread of its own; a live session counts as reached at once.
std::expected<void, std::string> type_into(const std::string& session, const std::string& prompt) {
  sessions::deliver_typed_request(system::data_dir(), session, prompt);
  return {};
}

template <typename T>
[[nodiscard]] std::expected<T, std::string> arg(const Json& args, std::string_view key, std::string_view name) {
  return shell::required_arg<T>(args, key, name);
}

CommandResult send_message_command(const Json& args) {
  constexpr std::string_view kName = "send_message";
  auto project = arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto channel = arg<std::string>(args, "channel", kName);
  if (!channel) return std::unexpected(channel.error());
  auto text = arg<std::string>(args, "text", kName);
  if (!text) return std::unexpected(text.error());
  auto reply_to = shell::optional_arg<std::uint64_t>(args, "replyTo", kName);
  if (!reply_to) return std::unexpected(reply_to.error());
  return run_body(kName, {}, [&]() -> CommandResult {
    const fs::path data = system::data_dir();
    std::vector<hub::MessageTarget> targets;
    // Session folders are read only when the message can address someone.
    if (auto folder = find_project_folder(*project);
        folder && (text->find('@') != std::string::npos || channel->starts_with('@')))
      targets = agent::list_message_targets(data, *folder, host_alive);
    auto hub = hub_dir_of_project(*project);
    if (!hub) return std::unexpected(hub.error());
    auto sent = hub::send_channel_message(*hub, *channel, acting_user(), *text, *reply_to, targets, wake_with, type_into);
    if (!sent) return std::unexpected(sent.error());
    Json view = message_view(sent->message);
    view["delivery"] = sent->delivery;
    return view;
  });
}

CommandResult channel_thread_command(const Json& args) {
  constexpr std::string_view kName = "channel_thread";
  auto project = arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto channel = arg<std::string>(args, "channel", kName);
  if (!channel) return std::unexpected(channel.error());
  auto id = arg<std::uint64_t>(args, "id", kName);
  if (!id) return std::unexpected(id.error());
  return run_body(kName, {.reports = true, .releases_memory = true}, [&]() -> CommandResult {
    auto hub = hub_dir_of_project(*project);
    if (!hub) return std::unexpected(hub.error());
    return messages_view(hub::read_channel_thread(*hub, *channel, *id));
  });
}

CommandResult channel_search_command(const Json& args) {
  constexpr std::string_view kName = "channel_search";
  auto project = arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto channel = arg<std::string>(args, "channel", kName);
  if (!channel) return std::unexpected(channel.error());
  auto query = arg<std::string>(args, "query", kName);
  if (!query) return std::unexpected(query.error());
  return run_body(kName, {.reports = true, .releases_memory = true}, [&]() -> CommandResult {
    auto hub = hub_dir_of_project(*project);
    if (!hub) return std::unexpected(hub.error());
    return messages_view(hub::search_channel(*hub, *channel, *query, kSearchLimit));
  });
}

CommandResult message_targets_command(const Json& args) {
  constexpr std::string_view kName = "message_targets";
  auto project = arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  return run_body(kName, {}, [&]() -> CommandResult {
    auto folder = find_project_folder(*project);
    if (!folder) return std::unexpected(folder.error());
    Json list = Json::array();
    for (const auto& target : agent::list_message_targets(system::data_dir(), *folder, host_alive))
      list.push_back(target_view(target));
    return list;
  });
}

CommandResult share_message_command(const Json& args) {
  constexpr std::string_view kName = "share_message";
  auto project = arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto channel = arg<std::string>(args, "channel", kName);
  if (!channel) return std::unexpected(channel.error());
  auto id = arg<std::uint64_t>(args, "id", kName);
  if (!id) return std::unexpected(id.error());
  auto to = arg<std::string>(args, "to", kName);
  if (!to) return std::unexpected(to.error());
  auto text = arg<std::string>(args, "text", kName);
  if (!text) return std::unexpected(text.error());
  return run_body(kName, {}, [&]() -> CommandResult {
    auto hub = hub_dir_of_project(*project);
    if (!hub) return std::unexpected(hub.error());
    auto shared = hub::share_channel_message(*hub, *channel, *id, *to, *text, acting_user());
    if (!shared) return std::unexpected(shared.error());
    return message_view(*shared);
  });
}

const shell::CommandRow kRows[] = {
    {"send_message", "project,channel,text,replyTo", send_message_command},
    {"channel_thread", "project,channel,id", channel_thread_command},
    {"channel_search", "project,channel,query", channel_search_command},
    {"message_targets", "project", message_targets_command},
    {"share_message", "project,channel,id,to,text", share_message_command},
};

}  // namespace

std::span<const shell::CommandRow> channels_commands() { return kRows; }

}  // namespace bm::app::commands
