/*
 * Answers JSON-RPC requests that arrive one per line on a descriptor, writing one line per answer.
 * The serving loop parses a line, answers tools/list from fixed text and gives other requests to
 * the handler, which sends tool calls through the relay and records their outcome in the usage
 * ledger. Requests are handled strictly in turn, so a slow tool holds up those behind it. When the
 * loop ends, the relay's exit cleanup runs before the function returns.
 */
#include "browser/browser_mcp.h"

#include <algorithm>

#include <optional>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <string_view>

#include "browser/browser_catalog.h"
#include "browser/browser_relay.h"
#include "system/log.h"
#include "system/memory_release.h"
#include "system/paths.h"
#include "system/text.h"
#include "system/usage_ledger.h"

namespace bm::browser {

namespace {

constexpr std::size_t kBufferKeep = 4096;

Json jsonrpc_error(const Json& id, int code, std::string message) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", Json{{"code", code}, {"message", std::move(message)}}}};
}

// An unknown tool is answered with a normal result marked isError, not a JSON-RPC error, and
// leaves no ledger entry. Missing params leave the name empty, which fails the same test, so
// `params` is not null beyond it.
Json tools_call(const Json* params) {
  std::string name;
  if (params) {
    if (auto found = params->find("name"); found != params->end() && found->is_string())
      name = found->get<std::string>();
  }
  if (!is_browser_tool(name))
    return Json{{"content", Json::array({Json{{"type", "text"}, {"text", "unknown browser tool: " + name}}})},
                {"isError", true}};
  Json arguments = Json::object();
  if (auto found = params->find("arguments"); found != params->end()) arguments = *found;
  Json result = relay_browser_tool(name, arguments);
  // Stays empty on success. A failed call is recorded with the text of its first content item, or
  // with "error" when there is none.
  std::optional<std::string> failure;
  if (auto error = result.find("isError"); error != result.end() && error->is_boolean() && error->get<bool>()) {
    failure = "error";
    const Json& content = result["content"];
    if (content.is_array() && !content.empty() && content[0].is_object()) {
      auto text = content[0].find("text");
      if (text != content[0].end() && text->is_string()) failure = text->get<std::string>();
    }
  }
  system::record_tool_call(system::data_dir(), name, failure);
  return result;
}

// Reads lines from a descriptor one at a time, keeping the bytes after a line feed.
class LineReader {
 public:
  explicit LineReader(int fd) : m_fd(fd) {}
  // False at the end of input or on a read failure.
  bool next(std::string& line) {
    line.clear();
    for (;;) {
      // Buffered lines are handed out before the descriptor is read again, so one read of "a\nb\n"
      // serves two calls. The line keeps its line feed.
      if (auto end = m_pending.find('\n'); end != std::string::npos) {
        line.assign(m_pending, 0, end + 1);
        m_pending.erase(0, end + 1);
        return true;
      }
      char buffer[4096];
      ssize_t got = ::read(m_fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // A read failure drops an unfinished tail. At the end of input the tail is returned as a
        // last line, and the next call gives false.
        if (got < 0 || m_pending.empty()) return false;
        line.swap(m_pending);
        m_pending.clear();
        return true;
      }
      m_pending.append(buffer, static_cast<std::size_t>(got));
    }
  }
  // A line that made the buffer grow gives its memory back.
  void shrink() {
    // Swapping with a fresh copy frees the large block. While more than 4096 bytes are pending the
    // copy would stay large too, so it is put off.
    if (m_pending.capacity() > kBufferKeep && m_pending.size() <= kBufferKeep) {
      std::string kept(m_pending);
      m_pending.swap(kept);
    }
  }

 private:
  int m_fd;
  std::string m_pending;
};

bool write_answer(std::ostream& out, std::string_view text) {
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace

Json jsonrpc_result(const Json& id, Json result) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

std::optional<Json> handle_browser_mcp_request(const Json& request) {
  // Without an id nothing runs, not even a tools/call. A null id counts as present.
  if (!request.is_object() || !request.contains("id")) return std::nullopt;
  const Json id = request["id"];
  std::string method;
  if (auto found = request.find("method"); found != request.end() && found->is_string())
    method = found->get<std::string>();
  const Json* params = nullptr;
  // Points into `request` and is valid only as long as it. Params given as an array are treated as
  // missing.
  if (auto found = request.find("params"); found != request.end() && found->is_object()) params = &*found;

  if (method == "initialize") {
    // Used only when the client names no version; otherwise its own string is sent back unchecked.
    std::string version = "2025-06-18";
    if (params) {
      if (auto found = params->find("protocolVersion"); found != params->end() && found->is_string())
        version = found->get<std::string>();
    }
    return jsonrpc_result(id, Json{{"protocolVersion", version},
                                   {"capabilities", Json{{"tools", Json::object()}}},
                                   {"serverInfo", Json{{"name", "brindlemor"}, {"version", "0.1.0"}}}});
  }
  if (method == "ping") return jsonrpc_result(id, Json::object());
  if (method == "tools/list") {
    return jsonrpc_result(id, Json{{"tools", browser_tool_catalog()}});
  }
  if (method == "tools/call") return jsonrpc_result(id, tools_call(params));
  return jsonrpc_error(id, -32601, "unknown method " + method);
}

void browser_mcp_serve(int input_fd, std::ostream& out) {
  system::log_line("mcp", "browser MCP server started");
  LineReader reader(input_fd);
  std::string line;
  while (reader.next(line)) {
    // Invalid UTF-8 ends the service, while bad JSON only earns an error with a null id and the
    // loop goes on.
    if (!system::is_valid_utf8(line)) break;
    std::string_view trimmed = system::trim(line);
    if (trimmed.empty()) continue;
    std::string answer;
    auto parsed = parse_json(trimmed);
    if (!parsed) {
      answer = jsonrpc_error(nullptr, -32700, parsed.error()).dump(-1, ' ', false, Json::error_handler_t::replace);
    } else if (parsed->is_object() && parsed->contains("id")) {
      const Json* method = parsed->contains("method") ? &(*parsed)["method"] : nullptr;
      if (method && method->is_string() && method->get_ref<const std::string&>() == "tools/list") {
        // The listing every client asks for at start goes out as fixed text.
        answer = "{\"jsonrpc\":\"2.0\",\"id\":" + (*parsed)["id"].dump(-1, ' ', false, Json::error_handler_t::replace) +
                 ",\"result\":{\"tools\":" + std::string(kBrowserToolCatalogText) + "}}";
      } else if (auto reply = handle_browser_mcp_request(*parsed)) {
        answer = reply->dump();
      }
    }
    // Messages without an id leave the answer empty, and no line is written for them.
    if (!answer.empty() && !write_answer(out, answer + "\n")) break;
    reader.shrink();
    // The swap gives the line's memory back, which clear() need not do.
    std::string().swap(line);
    system::release_memory_now();
  }
  browser_mcp_exit_cleanup();
  system::log_line("mcp", "browser MCP server stopped");
}

}  // namespace bm::browser
