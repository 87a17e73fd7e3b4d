/*
 * Prepares a hub tool call and runs its handler: it settles the project and channel, follows a
 * renamed channel where the tool asks for that, and passes the result on in a HubCall. The
 * argument readers turn JSON of uncertain type into plain values without throwing on a wrong type.
 * Read marks are filed under channel_key, so every spelling of a channel must go through it to
 * find the same marks.
 */
#include "tools/hub_tools.h"

#include <fmt/format.h>

#include <optional>
#include <variant>

#include "project/project_ops.h"
#include "store/store_channels.h"
#include "store/store_projects.h"
#include "system/log.h"

namespace bm::mcp {
namespace fs = std::filesystem;
namespace {

// The set is sorted, so the smallest ids are dropped first and the largest are kept.
void trim_reads(std::set<std::uint64_t>& ids) {
  while (ids.size() > kMaxChannelReads) ids.erase(ids.begin());
}

// Follows a message tool's channel to its new name when only the new one has a file.
void follow_rename(std::string_view name, HubCall& call, const ToolCallContext& context) {
  const fs::path& hub = call.project.hub_dir;
  auto path = channel_file_path(hub, call.channel);
  std::error_code ec;
  // A channel whose old name still has a file is used as it is, even if a rename is recorded for
  // it.
  if (!path || fs::exists(*path, ec)) return;
  auto renames = read_channel_renames(hub);
  // Looked up by the file's stem and not the caller's spelling, which may carry a # or characters
  // a file name cannot.
  auto it = renames.find(path->stem().string());
  if (it == renames.end()) return;
  auto renamed = channel_file_path(hub, it->second);
  if (!renamed || !fs::exists(*renamed, ec)) return;
  std::string given = call.channel;
  call.channel = it->second;
  // The read marks move along, so messages read under the old name still count as read.
  move_channel_reads(context.shared->channel_reads, given, call.channel);
  system::log_line("channel", fmt::format("{} by {} to old name #{} went to #{}", name, context.caller, given,
                                          call.channel));
  call.rename_note = fmt::format(" (#{} was renamed to #{}; use the new name)", given, call.channel);
}

}  // namespace

// An empty string is returned as a value; a missing key and a value of another type both give
// none.
std::optional<std::string> string_arg(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Booleans are taken as 1 and 0 before the general conversion is tried.
std::optional<std::int64_t> int_arg(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  return json_as_int(*it);
}

// Accepts true and the exact string "true"; "True" and 1 both count as false.
bool bool_arg(const Json& object, std::string_view key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  if (it == object.end()) return false;
  return (it->is_boolean() && it->get<bool>()) || (it->is_string() && it->get<std::string>() == "true");
}

// One leading # is dropped. A name that yields no usable file name is returned as given, so "#"
// stays "#".
std::string channel_key(std::string_view name) {
  std::string_view bare = name.starts_with('#') ? name.substr(1) : name;
  auto key = bare.empty() ? std::nullopt : project::safe_file_name(bare);
  if (!key || key->empty()) return std::string(name);
  return *key;
}

void move_channel_reads(ChannelReads& reads, std::string_view old_name, std::string_view new_name) {
  std::string from = channel_key(old_name);
  std::string to = channel_key(new_name);
  if (from == to) return;
  // Taking the old entry out also removes the old key. Marks 3 and 5 merged into 5 and 9 give 3, 5
  // and 9, and the limit is applied after the merge because the union may exceed it.
  auto node = reads.extract(from);
  if (node.empty()) return;
  auto& target = reads[to];
  target.merge(node.mapped());
  trim_reads(target);
}

ToolReply hub_tool_call(const ToolRow* row, ToolCall call) {
  const ToolCallContext& context = *call.context;
  const unsigned frame = row ? row->frame : kFrameDefault;
  HubCall hub{context.session_project, "general", {}};
  // Tools bound to their own project ignore a project argument. For others an error ends the call,
  // and a result that is neither error nor project keeps the session's.
  if (!(frame & kOwnProject)) {
    ProjectArg found = resolve_project_arg(context.session_project, call.arguments);
    if (auto* error = std::get_if<std::string>(&found)) return std::unexpected(*error);
    if (auto* other = std::get_if<HubContext>(&found)) hub.project = *other;
  }
  if (auto channel = string_arg(call.arguments, "channel"); channel && !channel->empty()) hub.channel = *channel;
  // Needs the final project and channel, since the rename is looked up in that project's hub.
  if (frame & kFollowsRename) follow_rename(call.name, hub, context);
  // A call without a row has passed through the default frame, so a bad project argument is
  // reported before the unknown tool.
  if (!row || !row->handler) return std::unexpected(fmt::format("Unknown tool \"{}\".", call.name));
  // Points at a local, so a handler must not keep it after returning.
  call.hub = &hub;
  return row->handler(call);
}

}  // namespace bm::mcp
