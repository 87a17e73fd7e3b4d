#include "server/tools.h"

#include <fmt/format.h>
#include <optional>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "browser/browser_catalog.h"
#include "server/ipc.h"
#include "server/server.h"
#include "store/store_json.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"
#include "tools/hub_tools.h"

namespace bm::mcp {
namespace {

// Outside the app only the tools that need no hub are offered: the polish group.
bool listed_for(SessionKind kind, const ToolRow& row) {
  if (!row.handler) return false;
  if (kind == SessionKind::inside_app) return true;
  return kind == SessionKind::outside_app && row.group == ToolGroup::polish;
}

// One row's description with its keys in sorted order.
std::string description(const ToolRow& row) {
  system::JsonWriter out(system::kSortedStyle);
  out.begin_object();
  out.key("description");
  out.string(row.description);
  out.key("inputSchema");
  out.raw(row.input_schema);
  out.key("name");
  out.string(row.name);
  out.end_object();
  return out.take();
}

std::string listing(SessionKind kind) {
  std::string out;
  for (const auto& row : tool_rows()) {
    if (!listed_for(kind, row)) continue;
    if (!out.empty()) out += ',';
    out += description(row);
  }
  return out;
}

}  // namespace

const std::optional<IpcClient>& server_ipc_client(const ServerState& state) {
  // One client per process: copies share the owner-record cache.
  static const std::optional<IpcClient> client = [&]() -> std::optional<IpcClient> {
    if (!state.ipc) return std::nullopt;
    if (auto from_env = ipc_client_from_env()) return from_env;
    return make_ipc_client(state.ipc->folder, state.ipc->agent_id, std::nullopt);
  }();
  return client;
}

namespace {

std::string working_folder() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string(".") : cwd.string();
}

using Reply = std::expected<std::string, std::string>;

Reply refuse(std::string_view log, std::string_view error) {
  system::log_line("tool", log);
  return std::unexpected(std::string(error));
}

// The line every handled call leaves: who called, and why it was refused.
Reply logged(std::string_view name, std::string_view who, Reply reply) {
  if (reply) {
    system::log_line("tool", fmt::format("{} by {}", name, who));
  } else {
    system::log_line("tool",
                     fmt::format("{} by {} refused: {}", name, who, system::utf8_first_chars(reply.error(), 200)));
  }
  return reply;
}

Reply unknown_tool(std::string_view name) {
  return refuse(fmt::format("{} failed: not offered by this server", name), fmt::format("Unknown tool \"{}\".", name));
}

// The state each session's calls share; one server process serves one session.
std::shared_ptr<HubToolShared> hub_shared() {
  static auto shared = std::make_shared<HubToolShared>();
  return shared;
}

}  // namespace

bool is_browser_tool(std::string_view name) { return browser::is_browser_tool(name); }

// Each kind's listing is made when first asked for and kept; a session asks for one kind
// only, so the others (the app's, with every description) are never made.
std::string_view tool_listing(SessionKind kind) {
  switch (kind) {
    case SessionKind::helper: {
      static const std::string text = listing(SessionKind::helper);
      return text;
    }
    case SessionKind::inside_app: {
      static const std::string text = listing(SessionKind::inside_app);
      return text;
    }
    case SessionKind::outside_app: {
      static const std::string text = listing(SessionKind::outside_app);
      return text;
    }
  }
  return {};
}

[[nodiscard]] std::expected<std::string, std::string> dispatch_tool_call(ServerState& state, std::string_view name,
                                                                         const Json& arguments) {
  if (is_helper_session() && !is_browser_tool(name)) {
    return refuse(fmt::format("{} refused: helper agent sessions may only call browser_* tools", name), kHelperRefusal);
  }
  const ToolRow* row = find_tool_row(name);
  const ToolGroup group = row ? row->group : tool_group(name);
  // The polish group needs no hub: it answers before any gate.
  if (group == ToolGroup::polish && row->handler) {
    return row->handler({state, name, arguments, server_ipc_client(state)});
  }
  const auto& client = server_ipc_client(state);
  const bool owner_file = client && has_session_pointer(*client);
  const auto data = system::data_dir();

  // Groups whose tools this build does not carry pass their gate and then end as
  // unknown names below, never with a made-up answer.
  switch (group) {
    case ToolGroup::vault:
      if (!owner_file) {
        return refuse(fmt::format("{} refused: untrusted IPC session", name),
                      "Saved info can only be read by agents inside the Brindlemor app.");
      }
      if (row && row->handler) return row->handler({state, name, arguments, client});
      break;
    case ToolGroup::hq:
      if (owner_file && row->handler) return row->handler({state, name, arguments, client});
      break;
    case ToolGroup::mail:
      if (owner_file && row && row->handler) return row->handler({state, name, arguments, client});
      break;
    case ToolGroup::search:
      if (owner_file && row && row->handler) return row->handler({state, name, arguments, client});
      break;
    case ToolGroup::app:
      if (row && row->handler) return row->handler({state, name, arguments, client});
      break;
    case ToolGroup::helpers: {
      if (!owner_file) {
        return refuse(fmt::format("{} refused: untrusted IPC session", name),
                      "Helper agents only work when the agent runs inside the Brindlemor app.");
      }
      auto record = session_pointer(*client, data, true).record;
      return logged(name, record ? record->author : std::string("agent"),
                    row->handler({state, name, arguments, client}));
    }
    case ToolGroup::templates:
      if (owner_file && !session_pointer(*client, data, true).record) {
        return refuse(fmt::format("{} refused: no hub pointer", name),
                      "System templates can only be used by agents inside the Brindlemor app.");
      }
      break;
    case ToolGroup::alerts:
      if (owner_file && !session_pointer(*client, data, true).record) {
        return refuse(fmt::format("{} refused: no hub pointer", name),
                      "The alerts page can only be read by agents inside the Brindlemor app.");
      }
      break;
    default:
      break;
  }

  if (group != ToolGroup::project && group != ToolGroup::bots && group != ToolGroup::workflows) {
    return unknown_tool(name);
  }
  std::optional<Pointer> record;
  if (client) record = session_pointer(*client, data, true).record;
  if (!record) {
    return refuse(fmt::format("{} refused: no trusted hub pointer", name),
                  "Project tools only work when the agent runs inside the Brindlemor app.");
  }
  // Of the workflow and bot tools, those with a body go through the same project frame.
  if (group != ToolGroup::project &&
      !((group == ToolGroup::workflows || group == ToolGroup::bots) && row && row->handler))
    return unknown_tool(name);

  ToolCallContext context;
  context.working_folder = working_folder();
  context.session_project = HubContext{record->directory, record->project, record->approval};
  context.caller = record->author;
  context.shared = hub_shared();
  context.ipc = client;
  context.last_polish = &state.last_polish;
  context.polish_called = state.polish_called;
  return logged(name, record->author, hub_tool_call(row, {state, name, arguments, client, nullptr, &context}));
}

}  // namespace bm::mcp
