#pragma once
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/ipc_owner.h"

namespace bm::mcp {

// Requests toward the desktop program go as files: {"id","op","args"} in the IPC
// folder's `requests`, answered by {"ok","text"} under the same name in `responses`.
// The client owns and removes the response; a late one is left for the app's sweep.

using agent::Pointer;
using RequestArgs = std::map<std::string, std::string>;  // byte order of the keys

struct IpcClientState;

// One per server process; copies share the owner-record cache and the token verdict.
struct IpcClient {
  std::filesystem::path ipc_dir;
  std::optional<std::string> agent_id;
  std::optional<std::string> ipc_token;
  std::shared_ptr<IpcClientState> state;
};

// None when ZOR_IPC_DIR is unset or empty.
std::optional<IpcClient> ipc_client_from_env();
IpcClient make_ipc_client(std::filesystem::path ipc_dir, std::optional<std::string> agent_id,
                          std::optional<std::string> ipc_token);

// 32 lower-case hex digits grouped 8-4-4-4-12, unique within and across processes.
std::string new_request_id();

// Seconds the client waits for an answer: 30, shortened by "limit_seconds" or else
// lengthened by "wait_seconds"; a value that is not a number counts as absent.
double request_wait_seconds(const RequestArgs& args);

// The request file's compact text.
std::string request_text(std::string_view id, std::string_view op, const RequestArgs& args);

// Whose "agent" a request carries: the session's agent id (replacing the caller's
// entry), or the caller's own where "agent" means something else (the helper that
// `agent_stop` names).
enum class AgentArg { session, caller };

// Sends the request and blocks until the answer or the end of the wait; the answer's
// text, or the app's error text, or why nothing came back.
[[nodiscard]] std::expected<std::string, std::string> app_request(const IpcClient& client, std::string_view op,
                                                                  RequestArgs args,
                                                                  AgentArg agent = AgentArg::session);

struct SessionPointer {
  enum class Kind { no_owner_file, invalid_owner_file, present };
  Kind kind = Kind::no_owner_file;
  std::optional<Pointer> record;  // only when asked for and present
};

// The owner record, cached until the owner file's modification time or size changes.
// Approval "all" is dropped unless the server holds the app's IPC token for the folder.
SessionPointer session_pointer(const IpcClient& client, const std::filesystem::path& data, bool want_record);
bool has_session_pointer(const IpcClient& client);
std::optional<Pointer> refresh_session_pointer(const IpcClient& client);
// The record last loaded by refresh_session_pointer, without touching the file.
std::optional<Pointer> current_session_pointer(const IpcClient& client);

}  // namespace bm::mcp
