#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "system/json.h"

namespace bm::bot {

// Where the Wendrel memory server listens for MCP over HTTP.
struct WendrelEndpoint {
  std::string url;
  std::optional<std::string> token;
};
// `BRINDLEMOR_WENDREL_MCP_URL` ("off" or blank: none) with its own token variable, else
// the configured ontology server.
std::optional<WendrelEndpoint> wendrel_endpoint(const std::filesystem::path& data);

// A variable's whole positive number of milliseconds, else the default.
std::chrono::milliseconds env_duration_ms(const char* name, std::uint64_t default_ms);

struct McpHttpReply {
  std::uint16_t status = 0;
  std::optional<std::string> session_id;
  std::string body;
};
// One POST of the message over plain HTTP on a new connection, every step bounded by the
// time limit; the reply read up to 512 KiB. One line of error text on failure.
[[nodiscard]] std::expected<McpHttpReply, std::string> mcp_http_post(std::string_view url,
                                                                     const std::optional<std::string>& token,
                                                                     const std::optional<std::string>& session_id,
                                                                     std::chrono::milliseconds time_limit,
                                                                     const Json& message);
[[nodiscard]] std::expected<McpHttpReply, std::string> parse_http_reply(std::string_view bytes);

// One conversation with the memory server; owned by one caller on one thread.
struct McpHttpClient {
  std::string url;
  std::optional<std::string> token;
  std::optional<std::string> session_id;
  std::chrono::milliseconds time_limit{1500};
  std::uint64_t next_id = 1;
  bool initialized = false;
};
// A client that has sent nothing yet: no session, first id 1, not initialized.
inline McpHttpClient new_mcp_http_client(std::string endpoint, std::optional<std::string> token,
                                         std::chrono::milliseconds time_limit) {
  return McpHttpClient{std::move(endpoint), std::move(token), std::nullopt, time_limit, 1, false};
}
// The handshake once per client, then one `tools/call`; the tool's value or one line.
[[nodiscard]] std::expected<Json, std::string> mcp_call_tool(McpHttpClient& client, std::string_view tool,
                                                             const Json& arguments);

}  // namespace bm::bot
