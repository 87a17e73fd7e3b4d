/*
 * Takes a tool name with its JSON arguments and hands the call to the function that answers it.
 * hub_tool_call settles the project first, then the channel, and for the message tools follows a
 * renamed channel before it picks the function by name. The argument readers treat a value of the
 * wrong type as not given. The one shared state changed here is the set of read message ids per
 * channel, which moves along with a rename.
 */
#include "hub_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <variant>

#include "issue_tools.h"
#include "message_tools.h"
#include "mission_card.h"
#include "mission_check.h"
#include "mission_create.h"
#include "mission_define.h"
#include "mission_finish.h"
#include "writing_guide.h"
#include "project/project_ops.h"
#include "store_channels.h"
#include "store_projects.h"
#include "system/log.h"

namespace bm::mcp {
namespace fs = std::filesystem;
namespace {

// The count must match the names: a larger one leaves empty entries at the end, and an empty name
// would then pass as a hub tool.
constexpr std::array<std::string_view, 28> kHubTools = {
    "issue_get",        "issue_list",     "issue_take",   "issue_assign",     "issue_update",   "issue_create",
    "writing_guide",    "channel_list",   "channel_rename", "message_post",   "message_read",   "message_withdraw",
    "doc_list",         "doc_read",       "doc_move",     "doc_comment",      "doc_write",      "project_show",
    "arch_map_read",    "mission_get",    "mission_list", "mission_create",   "mission_diet",   "mission_progress",
    "mission_abort",    "mission_define", "mission_check", "mission_finish",
};

// These arms read `project` themselves, where they take one at all.
constexpr std::array<std::string_view, 7> kOwnProjectTools = {
    "doc_move", "doc_write", "mission_check", "mission_abort", "writing_guide", "mission_create", "mission_finish",
};

bool in(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A set is ordered, so the lowest ids go first. With a cap of 3, {4, 7, 9, 12} becomes {7, 9, 12}.
void trim_reads(std::set<std::uint64_t>& ids) {
  while (ids.size() > kMaxChannelReads) ids.erase(ids.begin());
}

// Follows a message tool's channel to its new name when only the new one has a file.
void follow_rename(std::string_view name, HubCall& call, const ToolCallContext& context) {
  const fs::path& hub = call.project.hub_dir;
  auto path = channel_file_path(hub, call.channel);
  std::error_code ec;
  // A file under the given name wins over any rename, so an old name that is in use again reaches
  // its own channel.
  if (!path || fs::exists(*path, ec)) return;
  auto renames = read_channel_renames(hub);
  // Renames are looked up by the file's stem, not by the name as the caller typed it. One lookup
  // is made; a chain of renames is not walked.
  auto it = renames.find(path->stem().string());
  if (it == renames.end()) return;
  auto renamed = channel_file_path(hub, it->second);
  if (!renamed || !fs::exists(*renamed, ec)) return;
  // Copied before the channel is overwritten, because the move of the reads, the log line and the
  // note all need the old name.
  std::string given = call.channel;
  call.channel = it->second;
  move_channel_reads(context.shared->channel_reads, given, call.channel);
  system::log_line("channel", fmt::format("{} by {} to old name #{} went to #{}", name, context.caller, given,
                                          call.channel));
  call.rename_note = fmt::format(" (#{} was renamed to #{}; use the new name)", given, call.channel);
}

}  // namespace

bool is_hub_tool_name(std::string_view name) { return in(kHubTools, name); }

std::optional<std::string> string_arg(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A boolean counts as 1 or 0; any other value is left to json_as_int.
std::optional<std::int64_t> int_arg(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  return json_as_int(*it);
}

// Accepts true and the exact text "true". The number 1 and the text "True" give false, as does a
// missing key.
bool bool_arg(const Json& object, std::string_view key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  if (it == object.end()) return false;
  return (it->is_boolean() && it->get<bool>()) || (it->is_string() && it->get<std::string>() == "true");
}

// Drops one leading '#' and takes the file-name form of the rest. When there is none, the name
// comes back as given, so a lone "#" stays "#".
std::string channel_key(std::string_view name) {
  std::string_view bare = name.starts_with('#') ? name.substr(1) : name;
  auto key = bare.empty() ? std::nullopt : project::safe_file_name(bare);
  if (!key || key->empty()) return std::string(name);
  return *key;
}

// Joins the old channel's read ids into the new one's: {3, 5} moved onto {5, 8} gives {3, 5, 8}.
// The old entry is taken out of the map first, and if there was none, no empty entry is made for
// the new name.
void move_channel_reads(ChannelReads& reads, std::string_view old_name, std::string_view new_name) {
  std::string from = channel_key(old_name);
  std::string to = channel_key(new_name);
  if (from == to) return;
  auto node = reads.extract(from);
  if (node.empty()) return;
  auto& target = reads[to];
  target.merge(node.mapped());
  trim_reads(target);
}

ToolReply hub_tool_call(std::string_view name, const Json& arguments, const ToolCallContext& context) {
  HubCall call{context.session_project, "general", {}};
  // Tools that read `project` themselves start with the session's project. For the others a
  // project that cannot be resolved ends the call here, even before an unknown name is noticed.
  if (!in(kOwnProjectTools, name)) {
    ProjectArg found = resolve_project_arg(context.session_project, arguments);
    if (auto* error = std::get_if<std::string>(&found)) return std::unexpected(*error);
    if (auto* other = std::get_if<HubContext>(&found)) call.project = *other;
  }
  // An empty channel text counts as not given and leaves "general".
  if (auto channel = string_arg(arguments, "channel"); channel && !channel->empty()) call.channel = *channel;
  // Has to come before the calls below, which get the channel through `call`.
  if (name == "message_post" || name == "message_read" || name == "message_withdraw") {
    follow_rename(name, call, context);
  }
  if (name == "issue_get") return issue_get(call, arguments);
  if (name == "issue_list") return issue_list(call, arguments);
  if (name == "writing_guide") return writing_guide(context);
  if (name == "message_read") return message_read(call, arguments, context);
  if (name == "message_post") return message_post(call, arguments, context);
  if (name == "message_withdraw") return message_withdraw(call, arguments, context);
  if (name == "mission_get") return mission_get(call, arguments);
  if (name == "mission_create") return mission_create(call, arguments, context);
  if (name == "mission_define") return mission_define(call, arguments, context);
  if (name == "mission_check") return mission_check(call, arguments, context);
  if (name == "mission_finish") return mission_finish(call, arguments, context);
  return std::unexpected(fmt::format("Unknown tool \"{}\".", name));
}

}  // namespace bm::mcp
