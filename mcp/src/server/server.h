#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "server/session.h"
#include "subcommands/subcommand.h"
#include "system/json.h"
#include "writing/polish_gate.h"

namespace bm::mcp {

// Made once when the server starts and handed to every request. Every method is
// answered whether `initialize` came or not.
struct ServerState {
  std::optional<IpcContext> ipc;  // fixed at start: inside or outside the app
  // The protocol version the last `initialize` settled on; empty before one.
  std::string protocol_version;
  // The last `polish` call's record, replaced by every call and cleared by the
  // send-back gate of the hub tools; and whether `polish` was ever called.
  std::optional<LastPolish> last_polish;
  bool polish_called = false;
};

// The fixed line written when a response cannot be turned into text.
inline constexpr std::string_view kInternalErrorLine =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32603,"message":"Internal error"}})";

// The response as one compact line with sorted keys (no line end), or the fixed
// internal-error line when a key or string in it is not UTF-8 text.
std::string json_response_line(const Json& response);

// Handles one request line (line end already stripped). True when a response was
// written to `out` (without its final line end), false for no answer.
bool handle_line(ServerState& state, std::string_view line, std::ostream& out);

// What the loop does with the caches and child processes of the tool families
// between requests. A missing operation means that family keeps nothing.
struct ServerUpkeep {
  std::function<bool()> folders_cached;
  std::function<std::size_t()> evict_idle_folders;
  std::function<bool()> workflow_runs_running;
  std::function<void()> reap_workflow_runs;
  std::function<std::size_t()> write_held_telemetry;
  // How long the loop waits for input while something is held, before upkeep.
  std::chrono::milliseconds idle_wait{5000};
  // How long the input stays quiet after requests before freed memory goes back to
  // the system, and how it goes back (malloc_trim when empty).
  std::chrono::milliseconds idle_trim{1500};
  std::function<void()> release_memory;
};

// Reads request lines from `in_fd` until the input ends or a read fails, answering
// each on `out`; a line that is no JSON text is answered with the parse error.
void serve_lines(ServerState& state, int in_fd, std::ostream& out, const ServerUpkeep& upkeep);

// The whole `mcp` subcommand: start-up, the loop, shut-down; 0 when the loop ends.
int mcp_serve(std::span<const std::string> args, int in_fd, std::ostream& out, const ServerUpkeep& upkeep = {});

// The subcommand row's handler.
int mcp_command(const Invocation& call);

}  // namespace bm::mcp
