/*
 * Turns agent tool calls into flat text requests and hands them to app_request, whose answer or
 * error text becomes the result. agent_tool picks the function by exact name. Spawning and
 * stopping turn a call down before a request is made when a needed argument is missing, while
 * waiting falls back to defaults. Nothing is kept here between calls.
 */
#include "tools/agent_tools.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "system/text.h"

namespace bm::mcp {
namespace {

// Longer waits are cut to this: a timeout_seconds of 90 is sent as 50.
constexpr std::int64_t kMaxWaitSeconds = 50;
// Used when timeout_seconds is absent or not a whole number.
constexpr std::int64_t kDefaultWaitSeconds = 40;
constexpr std::int64_t kAnswerGraceSeconds = 15;

// A JSON integer that fits a signed 64-bit number; fractions and booleans are none.
std::optional<std::int64_t> whole_number(const Json& value) {
  // The library's is_number_integer also holds for unsigned values, so those are left to the range
  // check below.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    // A larger value would turn negative in the cast, so it counts as no number.
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

// A value the request can carry as text: a string as given, or a whole number.
std::optional<std::string> as_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (auto n = whole_number(value)) return std::to_string(*n);
  return std::nullopt;
}

[[nodiscard]] std::expected<std::string, std::string> spawn(const Json& arguments, const IpcClient& client) {
  RequestArgs args;
  for (const char* key : {"name", "task", "engine", "model", "max_minutes"}) {
    auto it = arguments.find(key);
    if (it == arguments.end()) continue;
    auto text = as_text(*it);
    // Blank text counts as missing, so a name of spaces fails the check below. The stored text
    // keeps its outer spaces, and a max_minutes of 30 goes out as "30".
    if (text && !system::trim(*text).empty()) args[key] = *text;
  }
  if (!args.contains("name") || !args.contains("task")) return std::unexpected("agent_spawn needs name and task.");
  // Sent beside "engine" under its own key, so it does not overwrite an engine the caller named.
  if (const char* engine = std::getenv("ZOR_ENGINE")) args["default_engine"] = engine;
  args["owner"] = std::to_string(::getpid());
  return app_request(client, "agent_spawn", std::move(args));
}

[[nodiscard]] std::expected<std::string, std::string> wait(const Json& arguments, const IpcClient& client) {
  RequestArgs args;
  if (auto agents = arguments.find("agents"); agents != arguments.end() && agents->is_array()) {
    std::string joined;
    for (const auto& element : *agents) {
      auto n = whole_number(element);
      // Other elements are skipped without an error: [3, "x", 5] becomes "3,5". If none is left,
      // the "agents" key is not sent.
      if (!n) continue;
      if (!joined.empty()) joined += ',';
      joined += std::to_string(*n);
    }
    if (!joined.empty()) args["agents"] = joined;
  }
  std::int64_t timeout = kDefaultWaitSeconds;
  if (auto it = arguments.find("timeout_seconds"); it != arguments.end()) {
    // A negative timeout becomes 0.
    if (auto n = whole_number(*it)) timeout = std::clamp<std::int64_t>(*n, 0, kMaxWaitSeconds);
  }
  // With the default, timeout_seconds is "40" and wait_seconds is "55".
  args["timeout_seconds"] = std::to_string(timeout);
  // The app gets its whole timeout and a little more to answer.
  args["wait_seconds"] = std::to_string(timeout + kAnswerGraceSeconds);
  return app_request(client, "agent_wait", std::move(args));
}

[[nodiscard]] std::expected<std::string, std::string> stop(const Json& arguments, const IpcClient& client) {
  std::optional<std::int64_t> agent;
  if (auto it = arguments.find("agent"); it != arguments.end()) agent = whole_number(*it);
  // Only a JSON number will do here; the text "7" is refused, unlike in spawn, which takes numbers
  // as text too.
  if (!agent) return std::unexpected("agent_stop needs agent, the helper's number.");
  // Here "agent" is the helper's number, which the session's id must not replace.
  return app_request(client, "agent_stop", {{"agent", std::to_string(*agent)}}, AgentArg::caller);
}

}  // namespace

[[nodiscard]] std::expected<std::string, std::string> agent_tool(std::string_view name, const Json& arguments,
                                                   const IpcClient& client) {
  if (name == "agent_spawn") return spawn(arguments, client);
  if (name == "agent_wait") return wait(arguments, client);
  if (name == "agent_stop") return stop(arguments, client);
  return std::unexpected(fmt::format("Unknown tool \"{}\".", name));
}

}  // namespace bm::mcp
