/*
 * Keeps the user's list of MCP servers in a JSON file and checks whether a given server answers. A
 * registry change takes a lock, reads and parses the file, edits the list in memory and writes the
 * whole list back. Parsing is strict, so one bad element rejects the list, while unknown members
 * are carried along to survive the rewrite. A check takes a local, shared or remote route
 * according to the server's fields; the local and remote routes send the same initialize request,
 * the shared one only opens a connection. Failures come back as values for the caller to show.
 */
#include "agent/mcp_servers.h"

#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "agent/address_check.h"
#include "agent/mcp_config.h"
#include "agent/remote_endpoint.h"
#include "reliability/process.h"
#include "reliability/process_owner.h"
#include "system/atomic_file.h"
#include "system/expected.h"
#include "system/json_writer.h"
#include "system/korean_particles.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"
#include "system/unique_fd.h"
#include "system/url.h"

namespace bm::agent {
namespace fs = std::filesystem;
namespace {

// Holds no newline, because the local probe adds one as the end of the message. Both probes look
// for an answer with the same id, 1, so the two must change together.
constexpr std::string_view kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
    R"("clientInfo":{"name":"Brindlemor","version":"1"}}})";

void log(const std::string& line) { system::log_line("mcp", line); }

std::expected<std::string, std::string> text_of(const Json& value, std::string_view key) {
  if (!value.is_string()) return std::unexpected(fmt::format("\"{}\" is not a string", key));
  return value.get<std::string>();
}

// Values are not converted: {"PORT": 80} under "env" is an error, not the text "80".
std::expected<std::map<std::string, std::string>, std::string> text_map(const Json& value, std::string_view key) {
  if (!value.is_object()) return std::unexpected(fmt::format("\"{}\" is not an object", key));
  std::map<std::string, std::string> out;
  for (const auto& [name, item] : value.items()) {
    if (!item.is_string()) return std::unexpected(fmt::format("\"{}\" holds a value that is not a string", key));
    out[name] = item.get<std::string>();
  }
  return out;
}

// Only "name" is required, and only its presence is tested here, so an empty name parses. Other
// absent members keep the defaults of McpServer. The first error ends the parse of the element.
std::expected<McpServer, std::string> server_from(const Json& item) {
  if (!item.is_object()) return std::unexpected("an element is not an object");
  McpServer server;
  bool named = false;
  for (const auto& [key, value] : item.items()) {
    if (key == "name") {
      server.name = BM_TRY(text_of(value, key));
      named = true;
    } else if (key == "command") {
      server.command = BM_TRY(text_of(value, key));
    } else if (key == "url") {
      server.url = BM_TRY(text_of(value, key));
    } else if (key == "start") {
      server.start = BM_TRY(text_of(value, key));
    } else if (key == "env") {
      server.env = BM_TRY(text_map(value, key));
    } else if (key == "headers") {
      server.headers = BM_TRY(text_map(value, key));
    } else if (key == "args") {
      if (!value.is_array()) return std::unexpected("\"args\" is not an array");
      for (const auto& arg : value) {
        if (!arg.is_string()) return std::unexpected("\"args\" holds a value that is not a string");
        server.args.push_back(arg.get<std::string>());
      }
    } else if (key == "enabled") {
      if (!value.is_boolean()) return std::unexpected("\"enabled\" is not a boolean");
      server.enabled = value.get<bool>();
    } else {
      // Kept so that server_json can write it back; otherwise turning one server off would strip
      // unknown members from the file.
      server.extra[key] = value;
    }
  }
  if (!named) return std::unexpected("missing field \"name\"");
  return server;
}

Json server_json(const McpServer& server) {
  Json out = Json::object();
  out["name"] = server.name;
  out["command"] = server.command;
  out["args"] = server.args;
  out["env"] = Json::object();
  for (const auto& [key, value] : server.env) out["env"][key] = value;
  out["url"] = server.url;
  out["headers"] = Json::object();
  for (const auto& [key, value] : server.headers) out["headers"][key] = value;
  out["start"] = server.start;
  out["enabled"] = server.enabled;
  // Known fields win: an extra member called "url" cannot replace server.url.
  for (const auto& [key, value] : server.extra.items())
    if (!out.contains(key)) out[key] = value;
  return out;
}

std::string lower(std::string_view text) { return system::to_lower_ascii(text); }

// Edits of the registry from two window commands at once would lose one of them.
std::mutex& registry_edits() {
  // Guards the whole read, change and write, not just the write. It works within this process
  // only; another program editing the file is not held back.
  static std::mutex mutex;
  return mutex;
}

// Accepts 1 to 40 ASCII characters. "a-b_1" passes, while "1a", "a_" and "a__b" fail. The explicit
// ranges keep the locale out of the decision.
bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > 40) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(name.front()) || name.back() == '_' || name.find("__") != std::string_view::npos) return false;
  for (char c : name)
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '_') return false;
  return true;
}

std::string quoted_text(std::string_view text) { return system::json_text(Json(std::string(text))); }

// The lines of a child's output as they come, until the deadline.
class LineReader {
 public:
  // The descriptor is borrowed: it must stay open while the reader is in use, and the reader does
  // not close it.
  explicit LineReader(int fd) : m_fd(fd) {}
  // The next line; none at the end of output or at the deadline (`timed_out` tells).
  std::optional<std::string> next(std::chrono::steady_clock::time_point deadline) {
    while (true) {
      // Buffered lines go out first, so one read that brought three lines serves three calls
      // without polling, even if the deadline has passed meanwhile.
      if (auto end = m_buffer.find('\n'); end != std::string::npos) {
        std::string line = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 1);
        return line;
      }
      // The cast drops fractions, so under a millisecond left counts as timed out. This check also
      // keeps a negative timeout from reaching poll, which would then wait without end.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timed_out = true;
        return std::nullopt;
      }
      pollfd ready{m_fd, POLLIN, 0};
      int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
      if (polled < 0 && errno == EINTR) continue;
      // Going round again lets the deadline check above set `timed_out`, so that happens in one
      // place.
      if (polled == 0) continue;
      char chunk[8192];
      ssize_t got = ::read(m_fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      // End of output and a read error both end here with `timed_out` still false, which is how
      // the caller tells them from a timeout. Bytes after the last newline are not returned as a
      // line.
      if (got <= 0) return std::nullopt;
      m_buffer.append(chunk, static_cast<std::size_t>(got));
    }
  }
  bool timed_out = false;

 private:
  int m_fd;
  std::string m_buffer;
};

// Writes the request with SIGPIPE held back, so a server that ends at once cannot end us.
bool write_request(int fd, std::string_view bytes) {
  sigset_t pipe_signal, old;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  // The mask belongs to this thread alone. SIGPIPE from a failed write is sent to the writing
  // thread, so it stays pending here until taken.
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
  bool written = static_cast<bool>(system::posix::write_all(fd, bytes));
  // The pending signal must be consumed before the old mask returns, or it would be delivered at
  // that moment. The zero timeout keeps sigtimedwait from blocking. The test relies on errno still
  // being that of the failed write.
  if (!written && errno == EPIPE) {
    timespec none{};
    ::sigtimedwait(&pipe_signal, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return written;
}

// Callers must filter out NotAnAnswer first; with it, std::get would throw.
McpProbeStatus status_of_answer(const ProbeAnswer& answer) {
  if (const auto* ok = std::get_if<ProbeAnswered>(&answer)) return Connected{ok->label};
  return Failed{std::get<ProbeAnsweredError>(answer).text};
}

// Starts a non-blocking connect and waits for the socket to become writable, since a blocking
// connect would follow the system's much longer timeout.
bool connects_within(const IpAddress& ip, std::uint16_t port, std::chrono::milliseconds limit) {
  system::UniqueFd fd(::socket(ip.v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  sockaddr_storage address{};
  socklen_t length = 0;
  if (ip.v6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    // The address bytes are copied as they stand, so they must already be in network order; only
    // the port is converted.
    std::memcpy(&v6->sin6_addr, ip.bytes.data(), 16);
    length = sizeof *v6;
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    std::memcpy(&v4->sin_addr, ip.bytes.data(), 4);
    length = sizeof *v4;
  }
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), length) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd ready{fd.get(), POLLOUT, 0};
  if (::poll(&ready, 1, static_cast<int>(limit.count())) <= 0) return false;
  int error = 0;
  socklen_t size = sizeof error;
  // A socket also turns writable when the connection fails. SO_ERROR tells the two apart, with 0
  // meaning connected.
  return ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// Tests only that something accepts a TCP connection. No MCP message is sent, so the label in
// Connected is the registry's name, not one the server gave.
McpProbeStatus probe_shared_server(const McpServer& server) {
  auto url = system::parse_url(server.url);
  if (!url || !url->host || url->host->empty()) return Failed{"invalid shared URL"};
  // Without an explicit port, https means 443 and any other scheme 80.
  std::uint16_t port = url->port.value_or(url->scheme == "https" ? 443 : 80);
  std::string host = *url->host;
  // Brackets belong to the URL syntax for IPv6, not to the address: "[::1]" has 5 characters, and
  // the 3 after the first give "::1".
  if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  // Each address gets its own 600 ms, so three silent ones take about 1.8 s before the failure is
  // reported.
  for (const auto& ip : resolve_socket_addresses(host, port))
    if (connects_within(ip, port, std::chrono::milliseconds(600))) return Connected{server.name};
  return Failed{fmt::format("not answering on {}", server.url)};
}

// The address a sign-in challenge names in its resource_metadata parameter.
std::string resource_metadata(const HttpAnswer& answer) {
  // Header names ignore case, and an answer may carry several challenges, so a header without the
  // parameter does not end the search.
  for (const auto& [name, value] : answer.headers) {
    if (lower(name) != "www-authenticate") continue;
    // Only the double-quoted form matches: `Bearer resource_metadata="X"` gives X. Without a
    // closing quote the header is passed over, and if none fits the result is empty.
    auto at = value.find("resource_metadata=\"");
    if (at == std::string::npos) continue;
    at += std::string_view("resource_metadata=\"").size();
    auto end = value.find('"', at);
    if (end != std::string::npos) return value.substr(at, end - at);
  }
  return {};
}

}  // namespace

fs::path mcp_servers_file(const fs::path& data) { return data / "mcp" / "servers.json"; }

std::expected<std::vector<McpServer>, std::string> parse_mcp_servers(std::string_view text) {
  std::vector<JsonDuplicateKey> duplicates;
  Json value = BM_TRY(parse_json(text, &duplicates));
  // A repeated key would leave just one of its values in the parsed object, and the next write
  // would lose the other, so the text is refused.
  if (!duplicates.empty()) return std::unexpected(fmt::format("duplicate field \"{}\"", duplicates.front().key));
  if (!value.is_array()) return std::unexpected("the registry is not a JSON array");
  std::vector<McpServer> servers;
  for (const auto& item : value) servers.push_back(BM_TRY(server_from(item)));
  return servers;
}

// A missing file and text that is not UTF-8 give an empty list silently; a parse failure is logged
// too. Callers cannot tell these from an empty registry, which is why add_mcp_server reads the
// file itself.
std::vector<McpServer> read_mcp_servers(const fs::path& data) {
  fs::path path = mcp_servers_file(data);
  auto text = system::posix::read_file(path);
  if (!text || !system::is_valid_utf8(*text)) return {};
  auto servers = parse_mcp_servers(*text);
  if (!servers) {
    log(fmt::format("could not read {}: {}; agents get only the app's servers", path.string(), servers.error()));
    return {};
  }
  return std::move(*servers);
}

std::string mcp_servers_text(const std::vector<McpServer>& servers) {
  Json list = Json::array();
  for (const auto& server : servers) list.push_back(server_json(server));
  return system::json_text(list, system::JsonLayout::indented);
}

// Takes no lock itself. The editing functions below already hold registry_edits, and a std::mutex
// must not be locked twice by one thread.
std::expected<void, std::string> write_mcp_servers(const fs::path& data, const std::vector<McpServer>& servers) {
  if (auto written = system::write_file_atomic(mcp_servers_file(data), mcp_servers_text(servers)); !written)
    return std::unexpected(written.error().text());
  return {};
}

std::string_view problem_word(McpServerProblem::Kind kind) {
  switch (kind) {
    case McpServerProblem::Kind::badName: return "badName";
    case McpServerProblem::Kind::reserved: return "reserved";
    case McpServerProblem::Kind::taken: return "taken";
    case McpServerProblem::Kind::nothingToRun: return "nothingToRun";
    case McpServerProblem::Kind::badUrl: return "badUrl";
    case McpServerProblem::Kind::blockedUrl: return "blockedUrl";
  }
  return "";
}

// Returns the first problem found, or nothing if the candidate may be added. `servers` should be
// the list the candidate will join, as the duplicate test is only as good as that list.
std::optional<McpServerProblem> check_new_server(const McpServer& candidate, const std::vector<McpServer>& servers) {
  using Kind = McpServerProblem::Kind;
  if (!valid_name(candidate.name)) return McpServerProblem{Kind::badName, ""};
  // Names are compared in lower case, so "GitHub" is taken once "github" exists.
  std::string name = lower(candidate.name);
  if (name == "brindlemor" || name == "velmorin-mcp" || name == "brackenloom" || name == "velmora-mcp")
    return McpServerProblem{Kind::reserved, ""};
  for (const auto& server : servers)
    if (lower(server.name) == name) return McpServerProblem{Kind::taken, ""};
  // The filled fields choose the rule: URL and start mean shared, a URL alone remote, and neither
  // means a local command is needed. Once a URL is given, the command is not looked at.
  if (!candidate.url.empty() && !candidate.start.empty()) {
    // A shared server runs on this machine, so a local address is what it has.
    auto url = system::parse_url(candidate.url);
    if (!url || (url->scheme != "http" && url->scheme != "https")) return McpServerProblem{Kind::badUrl, ""};
    return std::nullopt;
  }
  if (!candidate.url.empty()) {
    SharedUrlVerdict verdict = check_shared_url(candidate.url);
    if (std::holds_alternative<UrlInvalid>(verdict)) return McpServerProblem{Kind::badUrl, ""};
    if (const auto* refused = std::get_if<UrlRefused>(&verdict)) return McpServerProblem{Kind::blockedUrl, refused->reason};
    return std::nullopt;
  }
  // A start command without a URL leaves no address to reach the shared server at.
  if (!candidate.start.empty()) return McpServerProblem{Kind::badUrl, ""};
  if (system::trim(candidate.command).empty()) return McpServerProblem{Kind::nothingToRun, ""};
  return std::nullopt;
}

std::string mcp_registry_error_text(const McpServerProblem& problem) {
  using Kind = McpServerProblem::Kind;
  bool ko = system::ui_is_korean();
  switch (problem.kind) {
    case Kind::badName:
      return ko ? "이름은 영문자로 시작하고 영문자, 숫자, - 와 _ 만 쓸 수 있습니다."
                : "A name starts with a letter and has only letters, digits, - and _.";
    case Kind::reserved: return ko ? "앱이 쓰는 이름입니다. 다른 이름을 고르세요." : "The app uses this name. Pick another.";
    case Kind::taken: return ko ? "같은 이름의 서버가 이미 있습니다." : "A server with this name is already there.";
    case Kind::nothingToRun: return ko ? "실행할 명령이나 URL을 입력하세요." : "Enter a command to run or a URL.";
    case Kind::badUrl: return ko ? "URL은 http:// 또는 https:// 로 시작합니다." : "A URL starts with http:// or https://.";
    case Kind::blockedUrl:
      // The format string is picked while running, so fmt cannot check it at compile time and
      // needs fmt::runtime. This is the one kind that uses problem.text.
      return fmt::format(fmt::runtime(ko ? "원격 MCP URL이 차단되었습니다: {}" : "Remote MCP URL blocked: {}"), problem.text);
  }
  return {};
}

// Only the first separator splits: with ':' the line "Authorization: Bearer a:b" gives the value
// "Bearer a:b". A repeated key keeps its last value. Lines with no separator or an empty key are
// dropped without an error.
std::map<std::string, std::string> parse_pair_lines(std::string_view text, char separator) {
  std::map<std::string, std::string> pairs;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may have no newline. Adding 1 to npos would wrap to 0, remove nothing and loop
    // forever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t at = line.find(separator);
    if (at == std::string_view::npos) continue;
    std::string key(system::trim(line.substr(0, at)));
    if (key.empty()) continue;
    pairs[key] = std::string(system::trim(line.substr(at + 1)));
  }
  return pairs;
}

// Turns the form's text into a server without judging it; check_new_server does that later. A
// target "npx -y pkg" with the pair line "K=V" gives command "npx", args {"-y", "pkg"} and env
// K=V, while for a URL the pairs are read as headers split at ':'.
McpServer new_mcp_server(std::string_view name, std::string_view target, std::string_view pairs,
                         std::string_view start) {
  McpServer server;
  server.name = std::string(system::trim(name));
  server.start = std::string(system::trim(start));
  std::string wanted(system::trim(target));
  // The lower-case copy only serves the prefix test; the URL keeps the case the user typed.
  std::string lowered = lower(wanted);
  if (lowered.starts_with("http://") || lowered.starts_with("https://")) {
    server.url = wanted;
    server.headers = parse_pair_lines(pairs, ':');
    return server;
  }
  auto words = split_command_words(wanted);
  // A blank target leaves the command empty, which check_new_server reports as nothingToRun when
  // there is no start command either.
  if (!words.empty()) {
    server.command = words.front();
    server.args.assign(words.begin() + 1, words.end());
  }
  server.env = parse_pair_lines(pairs, '=');
  return server;
}

std::expected<void, McpAddRefusal> add_mcp_server(const fs::path& data, const McpServer& candidate) {
  // Held from the read to the write, so the duplicate-name check still holds for the list that is
  // written.
  std::lock_guard guard(registry_edits());
  // A registry file that is there but unreadable is never replaced by a list without its
  // entries: the addition is refused and the file left for the user to mend.
  fs::path path = mcp_servers_file(data);
  std::vector<McpServer> servers;
  auto text = system::posix::read_file(path);
  // Only ENOENT means there is no registry yet and lets the list start empty. Any other read
  // error, such as denied permission, refuses the addition.
  if (!text && !(text.error().kind == system::IoError::Kind::os && text.error().os_error == ENOENT))
    return std::unexpected(McpAddRefusal{fmt::format("Could not read {}: {}", path.string(), text.error().text())});
  if (text) {
    auto parsed = system::is_valid_utf8(*text) ? parse_mcp_servers(*text)
                                               : std::expected<std::vector<McpServer>, std::string>(
                                                     std::unexpected(std::string("it is not UTF-8 text")));
    if (!parsed)
      return std::unexpected(
          McpAddRefusal{fmt::format("{} is not a valid server list, so it is left as it is: {}", path.string(),
                                    parsed.error())});
    servers = std::move(*parsed);
  }
  if (auto problem = check_new_server(candidate, servers)) {
    log(fmt::format("server '{}' not added: {}", candidate.name, problem_word(problem->kind)));
    return std::unexpected(McpAddRefusal{*problem});
  }
  log(fmt::format("server '{}' added ({})", candidate.name,
                  candidate.url.empty() ? "local program" : !candidate.start.empty() ? "shared" : "remote"));
  servers.push_back(candidate);
  if (auto written = write_mcp_servers(data, servers); !written) return std::unexpected(McpAddRefusal{written.error()});
  return {};
}

std::expected<void, std::string> toggle_mcp_server(const fs::path& data, std::string_view name, bool enabled) {
  std::lock_guard guard(registry_edits());
  // An unreadable registry reads as empty, so nothing is found and nothing is written.
  auto servers = read_mcp_servers(data);
  // The match is exact, case included, unlike the duplicate test in check_new_server.
  auto it = std::find_if(servers.begin(), servers.end(), [&](const McpServer& s) { return s.name == name; });
  // An unknown name and a server already in the wanted state both count as success, and the file
  // is not touched.
  if (it == servers.end() || it->enabled == enabled) return {};
  it->enabled = enabled;
  // A failed write returns from here, so the log line below appears only once the change is on
  // disk.
  BM_TRY(write_mcp_servers(data, servers));
  log(fmt::format("server '{}' turned {}", name, enabled ? "on" : "off"));
  return {};
}

std::expected<void, std::string> remove_mcp_server(const fs::path& data, std::string_view name) {
  std::lock_guard guard(registry_edits());
  auto servers = read_mcp_servers(data);
  // Removes each entry with this name, since parsing does not reject a hand-edited list that
  // repeats one.
  auto dropped = std::erase_if(servers, [&](const McpServer& s) { return s.name == name; });
  if (dropped == 0) return {};
  BM_TRY(write_mcp_servers(data, servers));
  log(fmt::format("server '{}' removed; {} left", name, servers.size()));
  return {};
}

std::expected<void, std::string> save_hub_config(const fs::path& data, const VelmorinHubConfig& config) {
  Json value = Json::object();
  value["enabled"] = config.enabled;
  value["command"] = config.command;
  // The two known members are skipped so that an old copy in `extra` cannot overwrite the values
  // just set.
  if (config.extra.is_object())
    for (const auto& [key, member] : config.extra.items())
      if (key != "enabled" && key != "command") value[key] = member;
  // The checked text is made only for its error, before anything is written; the file gets the
  // indented form.
  auto text = system::json_text_checked(value);
  if (!text) return std::unexpected(text.error());
  std::string indented = system::json_text(value, system::JsonLayout::indented);
  while (!indented.empty() && indented.back() == '\n') indented.pop_back();
  if (auto written = system::write_file_atomic(data / "mcp" / "hub.json", indented); !written)
    return std::unexpected(written.error().text());
  return {};
}

std::expected<void, std::string> toggle_mcp_hub(const fs::path& data, bool enabled) {
  // Separate from registry_edits because hub.json is a different file, so the two kinds of edit
  // need not wait for each other.
  static std::mutex hub_edits;
  std::lock_guard guard(hub_edits);
  // A file that does not read is the user's to mend: the switch never writes a default
  // over it.
  fs::path file = data / "mcp" / "hub.json";
  if (auto bytes = system::posix::read_file(file)) {
    auto parsed = parse_json(*bytes);
    if (!parsed || !parsed->is_object())
      return std::unexpected(system::ui_is_korean()
                                 ? system::fix_korean_particles(fmt::format(
                                       "{}을(를) 허브 설정으로 읽을 수 없어 그대로 둡니다.", system::display_path(file)))
                                 : fmt::format("{} does not read as the hub's settings, so it is left as it is.",
                                               system::display_path(file)));
  }
  VelmorinHubConfig config = read_velmorin_hub_config(data);
  if (config.enabled == enabled) return {};
  config.enabled = enabled;
  BM_TRY(save_hub_config(data, config));
  log(fmt::format("velmorin-mcp hub turned {}", enabled ? "on" : "off"));
  return {};
}

// The reasons and names are written as JSON strings, so a quote or line break in a server's text
// is escaped and the status stays on one line: Failed { reason: "HTTP 500" }.
std::string probe_status_text(const McpProbeStatus& status) {
  if (const auto* connected = std::get_if<Connected>(&status))
    return fmt::format("Connected {{ server: {} }}", quoted_text(connected->server));
  if (const auto* failed = std::get_if<Failed>(&status))
    return fmt::format("Failed {{ reason: {} }}", quoted_text(failed->reason));
  return fmt::format("NeedsLogin {{ metadata: {} }}", quoted_text(std::get<NeedsLogin>(status).metadata));
}

// Runs the server as a child, sends it one request and reads its output line by line. Whatever the
// result, the child is ended and reaped before returning.
McpProbeStatus probe_local_server(const McpServer& server, std::chrono::milliseconds limit) {
  reliability::ChildCommand command;
  command.program = server.command;
  command.args = server.args;
  for (const auto& [name, value] : server.env) command.env_set.emplace_back(name, value);
  command.stdin_mode = reliability::ChildCommand::Stdin::pipe;
  // Nothing reads the child's stderr here; through a pipe, a talkative server could fill it and
  // stall before answering.
  command.stderr_mode = reliability::ChildCommand::Output::null;
  auto started = reliability::start_child(command);
  if (!started) return Failed{fmt::format("could not start {}: {}", server.command, started.error())};
  reliability::RunningChild child = std::move(*started);
  // One deadline covers all the lines, so a server that keeps printing other output does not
  // extend the wait.
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::string request = std::string(kInitialize) + "\n";
  // This reason stands when the write fails or the output ends without a matching line.
  McpProbeStatus status = Failed{"it ended without answering"};
  // A server that ended before it read the request has ended without answering.
  if (write_request(child.in.get(), request)) {
    LineReader reader(child.out.get());
    while (auto line = reader.next(deadline)) {
      auto value = parse_json(system::trim(*line));
      // Servers may print plain text or notifications first. Anything but an object whose id is 1
      // is passed over and reading goes on.
      if (!value || !value->is_object() || !value->contains("id") || (*value)["id"] != 1) continue;
      ProbeAnswer answer = read_probe_answer(*value);
      if (std::holds_alternative<NotAnAnswer>(answer)) continue;
      status = status_of_answer(answer);
      break;
    }
    // After an answer the loop ends by break with `timed_out` false, so a found status is not
    // overwritten. Whole seconds are shown: a limit of 2500 ms reads "2 s".
    if (reader.timed_out)
      status = Failed{fmt::format("no answer within {} s", std::chrono::duration_cast<std::chrono::seconds>(limit).count())};
  }
  // The order matters: the group is ended before waitpid, which would otherwise block on a server
  // that keeps running. Ending the group also reaches helpers the server started in it, and
  // waitpid keeps the child from staying a zombie.
  child.in.reset();
  reliability::end_process_group(child.pid);
  int wait_status = 0;
  while (::waitpid(child.pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

McpProbeStatus probe_remote_server(const McpServer& server, std::chrono::milliseconds limit) {
  // The request goes to the endpoint this check returned, not to the URL text again, so what was
  // checked is what gets contacted.
  auto endpoint = check_remote_endpoint(server.url, resolve_socket_addresses);
  if (!endpoint) return Failed{fmt::format("Remote MCP server blocked: {}", endpoint.error())};
  std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"},
                                                           {"Accept", "application/json, text/event-stream"}};
  // The user's headers are appended, not merged, so one named "Accept" is passed along beside the
  // fixed one.
  for (const auto& [name, value] : server.headers) headers.emplace_back(name, value);
  auto answer = http_exchange(*endpoint, "POST", headers, kInitialize, limit);
  if (!answer) return Failed{answer.error()};
  // A 401 is a request to sign in, not a failure. The metadata is empty when the challenge names
  // no address.
  if (answer->status == 401) return NeedsLogin{resource_metadata(*answer)};
  if (answer->status < 200 || answer->status > 299) return Failed{fmt::format("HTTP {}", answer->status)};
  // A JSON body, or an event stream whose data lines carry the answer.
  std::vector<std::string> candidates{answer->body};
  // The whole body is the first candidate, then each data line by itself: "event: message"
  // followed by "data: {...}" adds "{...}". The 5 is the length of "data:".
  for (std::string_view rest = answer->body; !rest.empty();) {
    std::size_t end = rest.find('\n');
    std::string_view line = system::trim(rest.substr(0, end));
    if (line.starts_with("data:")) candidates.emplace_back(system::trim(line.substr(5)));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  // An event stream as a whole is not JSON, so its body is skipped here and its data lines are
  // tried in order. The first real answer to id 1 wins, whether it is a result or an error.
  for (const auto& text : candidates) {
    auto value = parse_json(system::trim(text));
    if (!value || !value->is_object() || !value->contains("id") || (*value)["id"] != 1) continue;
    ProbeAnswer parsed = read_probe_answer(*value);
    if (!std::holds_alternative<NotAnAnswer>(parsed)) return status_of_answer(parsed);
  }
  return Failed{"it did not answer the initialize request"};
}

McpProbeStatus probe_mcp_server(const McpServer& server, std::chrono::milliseconds limit) {
  auto started = std::chrono::steady_clock::now();
  // Without a URL the server is checked as a local program, even if a start command is set. The
  // shared check takes no limit and uses its own per-address wait.
  McpProbeStatus status = server.url.empty()      ? probe_local_server(server, limit)
                          : !server.start.empty() ? probe_shared_server(server)
                                                  : probe_remote_server(server, limit);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  log(fmt::format("check of '{}': {} in {:.2f}s", server.name, probe_status_text(status), seconds));
  return status;
}

}  // namespace bm::agent
