/*
 * Turns the window's JSON calls about a project's channels into work on its hub, and answers with
 * JSON or with an error text. A handler reads its arguments first, so a bad call is refused before
 * a project is looked up; then it resolves the hub folder, the project folder or both, and passes
 * the work on to the hub, agent or workflow code. No state is kept here between calls: what a
 * handler needs is looked up again by project key. Past the argument checks, failures go through
 * logged_failure, except in creating and removing a channel, which return the bare text.
 */
#include "commands/channels.h"

#include <filesystem>
#include <fmt/format.h>

#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>
#include <vector>

#include "agent/channel_delivery.h"
#include "agent/message_targets.h"
#include "agent/session_helpers.h"
#include "agent/session_host.h"
#include "commands/command_support.h"
#include "commands/message_delivery.h"
#include "hub/channel_post.h"
#include "hub/channel_thread.h"
#include "project/channel_rows.h"
#include "shell/args.h"
#include "system/language.h"
#include "system/log.h"
#include "system/memory_release.h"
#include "system/paths.h"
#include "system/text.h"
#include "wire/comment_view.h"
#include "workflow/scheduled_run.h"

namespace bm::app::commands {
namespace {

namespace fs = std::filesystem;
using shell::CommandResult;
using shell::optional_arg;
using shell::required_arg;

Json message_json(const hub::ChannelMessage& m) { return wire::serialize_comment_view(m); }

Json messages_json(const std::vector<hub::ChannelMessage>& list) { return wire::serialize_comment_views(list); }

// A channel just read leaves a lot of freed heap behind.
void give_memory_back() {
  system::release_memory_after_task();
}

// The pair that names one channel. Handlers whose arguments are called `project` and `channel` get
// it from channel_args.
struct ChannelArgs {
  std::string project, channel;
};

// Reads the project before the channel and stops at the first failure, so a call lacking both is
// told about `project` only. The command name is passed along for the error text.
std::expected<ChannelArgs, std::string> channel_args(const Json& args, std::string_view command) {
  auto project = required_arg<std::string>(args, "project", command);
  if (!project) return std::unexpected(project.error());
  auto channel = required_arg<std::string>(args, "channel", command);
  if (!channel) return std::unexpected(channel.error());
  return ChannelArgs{std::move(*project), std::move(*channel)};
}

// Reduces the optional process id to yes or no, the form in which list_message_targets takes its
// liveness test.
bool host_is_live(const fs::path& socket) { return agent::live_host_pid(socket).has_value(); }

// Shared by message_targets and remind_message, which both need the project's real folder and not
// just its hub.
std::string no_project_folder() {
  return system::ui_is_korean() ? "이 프로젝트의 폴더를 찾지 못했습니다." : "This project's folder could not be found.";
}

CommandResult send_message(const Json& args) {
  constexpr std::string_view kName = "send_message";
  auto where = channel_args(args, kName);
  if (!where) return std::unexpected(where.error());
  const std::string& project = where->project;
  const std::string& channel = where->channel;
  auto text = required_arg<std::string>(args, "text", kName);
  if (!text) return std::unexpected(text.error());
  // Two layers: the outer one fails on a bad value, the inner one is empty when the message
  // answers no other. Hence the later `*reply_to` tests for a reply and `**reply_to` is the id.
  auto reply_to = optional_arg<std::uint64_t>(args, "replyTo", kName);
  if (!reply_to) return std::unexpected(reply_to.error());

  auto hub = hub_dir_of_project(project);
  if (!hub) return logged_failure(kName, hub.error());
  // Only the outer white space goes; line breaks and spaces inside the text stay.
  std::string body(system::trim(*text));
  hub::ChannelPost post;
  post.reply_to = *reply_to;
  auto posted = hub::post_channel_line(*hub, channel, acting_user(), body, post);
  if (!posted) return logged_failure(kName, posted.error());

  // The quoted message is looked up only if this channel and text may reach sessions at all, which
  // spares a search of the channel otherwise. A reply whose original is not found leaves this
  // empty, and delivery goes on without the quote.
  std::optional<agent::RepliedMessage> replied;
  if (*reply_to && may_address_sessions(channel, posted->text))
    if (auto m = hub::find_channel_message(*hub, channel, **reply_to))
      replied = agent::RepliedMessage{m->id, m->author, m->text};
  // Runs after the post has succeeded, so the sessions are handed a message that already stands in
  // the channel. The outcome does not turn the command into a failure: it goes back as the word in
  // `delivery`, next to the message's own fields.
  agent::DeliveryOutcome delivery = deliver_user_message(project, channel, *posted, replied);
  Json answer = message_json(*posted);
  answer["delivery"] = delivery_word(delivery);
  return answer;
}

CommandResult channel_thread(const Json& args) {
  constexpr std::string_view kName = "channel_thread";
  auto where = channel_args(args, kName);
  if (!where) return std::unexpected(where.error());
  const std::string& project = where->project;
  const std::string& channel = where->channel;
  auto id = required_arg<std::uint64_t>(args, "id", kName);
  if (!id) return std::unexpected(id.error());
  auto hub = hub_dir_of_project(project);
  if (!hub) return logged_failure(kName, hub.error());
  Json answer = messages_json(hub::build_channel_thread(*hub, channel, *id));
  // The message list was a temporary of the statement above and is already destroyed here, so its
  // heap can be handed back. Called any earlier, the list would still be held.
  give_memory_back();
  return answer;
}

CommandResult channel_search(const Json& args) {
  constexpr std::string_view kName = "channel_search";
  auto where = channel_args(args, kName);
  if (!where) return std::unexpected(where.error());
  const std::string& project = where->project;
  const std::string& channel = where->channel;
  auto query = required_arg<std::string>(args, "query", kName);
  if (!query) return std::unexpected(query.error());
  auto hub = hub_dir_of_project(project);
  if (!hub) return logged_failure(kName, hub.error());
  // A blank query finds nothing instead of everything. The test comes after the hub lookup, so a
  // project that can't be resolved is still an error; a query that passes is searched as typed,
  // untrimmed.
  if (system::trim(*query).empty()) return Json::array();
  Json answer = messages_json(hub::search_channel(*hub, channel, *query, 50));
  give_memory_back();
  return answer;
}

CommandResult message_targets(const Json& args) {
  constexpr std::string_view kName = "message_targets";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto folder = find_project_folder(*project);
  std::error_code ec;
  // The error_code overload doesn't throw: a folder that is gone or can't be read counts as no
  // directory and gets the same answer as an unknown project.
  if (!folder || !fs::is_directory(*folder, ec)) return logged_failure(kName, no_project_folder());
  Json out = Json::array();
  for (const auto& t : agent::list_message_targets(system::data_dir(), *folder, host_is_live)) {
    Json entry = {{"id", t.id}, {"name", t.name}, {"asleep", t.asleep}};
    // `ticket` is left out, not set to null, for a target without one, so readers must test for
    // the key.
    if (t.ticket) entry["ticket"] = *t.ticket;
    out.push_back(std::move(entry));
  }
  return out;
}

// Here `channel` and `id` name the message being shared, `to` is where it goes and `text` is the
// note sent with it. The answer has the shape send_message gives, without `delivery`.
CommandResult share_message(const Json& args) {
  constexpr std::string_view kName = "share_message";
  auto where = channel_args(args, kName);
  if (!where) return std::unexpected(where.error());
  const std::string& project = where->project;
  const std::string& channel = where->channel;
  auto id = required_arg<std::uint64_t>(args, "id", kName);
  if (!id) return std::unexpected(id.error());
  auto to = required_arg<std::string>(args, "to", kName);
  if (!to) return std::unexpected(to.error());
  auto note = required_arg<std::string>(args, "text", kName);
  if (!note) return std::unexpected(note.error());
  auto hub = hub_dir_of_project(project);
  if (!hub) return logged_failure(kName, hub.error());
  auto shared = hub::share_channel_message(*hub, channel, *id, *to, *note, acting_user());
  if (!shared) return logged_failure(kName, shared.error());
  return message_json(*shared);
}

// Needs both places of a project: the hub, where the message is, and an existing project folder
// for the scheduled task. Either one missing refuses the reminder before anything is scheduled.
CommandResult remind_message(const Json& args) {
  constexpr std::string_view kName = "remind_message";
  auto where = channel_args(args, kName);
  if (!where) return std::unexpected(where.error());
  auto id = required_arg<std::uint64_t>(args, "id", kName);
  if (!id) return std::unexpected(id.error());
  auto at = required_arg<std::int64_t>(args, "at", kName);
  if (!at) return std::unexpected(at.error());
  auto hub = hub_dir_of_project(where->project);
  if (!hub) return logged_failure(kName, hub.error());
  auto folder = find_project_folder(where->project);
  std::error_code ec;
  if (!folder || !fs::is_directory(*folder, ec)) return logged_failure(kName, no_project_folder());
  // Whole seconds since the Unix epoch, with the fraction cut off: 1000.9 s gives 1000. It is
  // passed in together with `at`, so the scheduler gets its present time from here.
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto task = workflow::schedule_message_reminder(*hub, system::data_dir(), *folder, where->channel, *id, *at, now);
  if (!task) return logged_failure(kName, task.error());
  return Json(*task);
}

// The channel the user has just read: its unread count starts again from its last message.
CommandResult mark_channel_read(const Json& args) {
  constexpr std::string_view kName = "mark_channel_read";
  auto where = channel_args(args, kName);
  if (!where) return std::unexpected(where.error());
  auto hub = hub_dir_of_project(where->project);
  if (!hub) return logged_failure(kName, hub.error());
  auto marked = hub::mark_channel_seen(*hub, where->channel);
  if (!marked) return logged_failure(kName, marked.error());
  // Null stands for success with nothing to tell.
  return Json(nullptr);
}

// Like ChannelArgs, but for the two commands that call the channel `name`. The differing key is
// part of the call's form, so the two structs can't simply be merged.
struct ChannelNameArgs {
  std::string project, name;
};

std::expected<ChannelNameArgs, std::string> channel_name_args(const Json& args, std::string_view command) {
  auto project = required_arg<std::string>(args, "project", command);
  if (!project) return std::unexpected(project.error());
  auto name = required_arg<std::string>(args, "name", command);
  if (!name) return std::unexpected(name.error());
  return ChannelNameArgs{std::move(*project), std::move(*name)};
}

// Lists the hub's channels anew. Creating and removing both end with it, so the window gets the
// list as it stands after the change without a second call.
Json channel_names(const fs::path& hub) {
  Json out = Json::array();
  for (auto& name : project::list_channels(hub)) out.push_back(std::move(name));
  return out;
}

// Lists a channel before it has messages: an empty log. Failures here are the user's to
// read, not diagnostics, so they are answered as they are.
CommandResult create_channel(const Json& args) {
  auto where = channel_name_args(args, "create_channel");
  if (!where) return std::unexpected(where.error());
  auto hub = hub_dir_of_project(where->project);
  if (!hub) return std::unexpected(hub.error());
  std::error_code ec;
  // A key without its hub is no project: making its channels folder would leave a stray hub.
  if (!fs::is_directory(*hub, ec)) return std::unexpected(std::string("There is no such project."));
  // A name that can't become a channel file is refused here, before any folder is made.
  auto file = hub::channel_file(*hub, where->name);
  if (!file) return std::unexpected(file.error());
  // A hub without channels may lack this folder. One that already exists is no error.
  fs::create_directories(file->parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  // O_EXCL: a channel that already exists keeps its messages untouched.
  int fd = ::open(file->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  // The open itself did the work by making the empty file, so the descriptor is closed at once.
  // Only a channel really made is logged; an existing one falls through both branches and answers
  // with the list, as if it had been created.
  if (fd >= 0) {
    ::close(fd);
    system::log_line("channel", fmt::format("#{} made in {}", where->name, where->project));
  } else if (errno != EEXIST) {
    // errno is still that of the failed open, since no other call has come between.
    return std::unexpected(std::error_code(errno, std::generic_category()).message());
  }
  return channel_names(*hub);
}

// Answers failures unlogged, as create_channel does, and reads the list only after the deletion
// has succeeded.
CommandResult remove_channel(const Json& args) {
  auto where = channel_name_args(args, "remove_channel");
  if (!where) return std::unexpected(where.error());
  auto hub = hub_dir_of_project(where->project);
  if (!hub) return std::unexpected(hub.error());
  auto removed = hub::delete_hub_channel(*hub, where->name);
  if (!removed) return std::unexpected(removed.error());
  return channel_names(*hub);
}

// Renames a channel in place: messages, side files and the read mark all go along.
CommandResult rename_channel(const Json& args) {
  constexpr std::string_view kName = "rename_channel";
  auto where = channel_args(args, kName);
  if (!where) return std::unexpected(where.error());
  auto to = required_arg<std::string>(args, "to", kName);
  if (!to) return std::unexpected(to.error());
  auto hub = hub_dir_of_project(where->project);
  if (!hub) return logged_failure(kName, hub.error());
  auto renamed = hub::rename_hub_channel(*hub, where->channel, *to);
  if (!renamed) return logged_failure(kName, renamed.error());
  // Answers with what the rename returned, not with the list of names that creating and removing
  // give.
  return Json(*renamed);
}

// Command name, argument names, handler. The argument names must match the keys the handler reads,
// and optional ones such as `replyTo` are listed among the required ones.
const shell::CommandRow kRows[] = {
    {"create_channel", "project,name", create_channel},
    {"remove_channel", "project,name", remove_channel},
    {"rename_channel", "project,channel,to", rename_channel},
    {"mark_channel_read", "project,channel", mark_channel_read},
    {"send_message", "project,channel,text,replyTo", send_message},
    {"channel_thread", "project,channel,id", channel_thread},
    {"channel_search", "project,channel,query", channel_search},
    {"message_targets", "project", message_targets},
    {"share_message", "project,channel,id,to,text", share_message},
    {"remind_message", "project,channel,id,at", remind_message},
};

}  // namespace

// The span points into a constant with static storage, so it stays valid for the whole run.
std::span<const shell::CommandRow> channels_commands() { return kRows; }

}  // namespace bm::app::commands
