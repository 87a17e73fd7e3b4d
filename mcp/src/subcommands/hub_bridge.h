#pragma once
#include <atomic>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "subcommands/subcommand.h"

namespace bm::mcp {

// What the two sides of one hub bridge share. Lock order: socket_lock before
// queue_lock; the output side takes socket_lock, then initialize_lock, then
// queue_lock while it reconnects.
struct BridgeState {
  std::mutex initialize_lock;  // guards saved_initialize
  std::optional<std::string> saved_initialize;

  std::mutex queue_lock;  // guards queue and queued_bytes
  std::deque<std::string> queue;
  std::size_t queued_bytes = 0;

  std::mutex socket_lock;  // guards socket
  int socket = -1;  // the input side's descriptor; -1 while disconnected

  std::atomic<bool> closed{false};
};

inline constexpr std::size_t kBridgeQueueLines = 512;
inline constexpr std::size_t kBridgeQueueBytes = 4194304;

// The daemon's socket: "daemon" → "socketPath" of the hub folder's config.json
// when it is text that is not blank, else daemon.sock in the hub folder.
std::filesystem::path hub_socket_path(const std::filesystem::path& hub_home);

// Connects to a Unix stream socket; the descriptor, close-on-exec, or -1.
int connect_unix_socket(const std::filesystem::path& path);

// Sends the line and a line feed; false when the peer is gone (no signal is raised).
bool send_bridge_line(int fd, std::string_view line);

// One line of the agent's input: remembered when it is an initialize, sent when
// connected, else queued within the caps. False when a send failed.
void bridge_forward_line(BridgeState& state, std::string_view line);

// The output side: copies the daemon's lines to `out`, reconnecting after a drop
// and replaying the saved initialize and the queue. Reads from `socket` (owned).
void hub_bridge_output(std::filesystem::path socket_path, std::shared_ptr<BridgeState> state, int socket,
                       std::ostream& out);

// The whole `hub-bridge` subcommand.
int hub_bridge(std::span<const std::string> args, int in_fd, std::ostream& out, std::ostream& err);
int hub_bridge_command(const Invocation& call);

}  // namespace bm::mcp
