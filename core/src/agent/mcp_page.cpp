/*
 * Builds the JSON snapshot behind the MCP servers page. The top-level builder joins two fixed
 * entries, the registry's servers and the hub's status; the hub part reads its settings, searches
 * the agent path for programs, checks for a live daemon and turns the hub's config file into
 * sorted rows. This code keeps no state between calls, so pieces read one after another can
 * disagree if a file or process changes in between. A missing or malformed hub config gives an
 * empty list instead of an error.
 */
#include "agent/mcp_page.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "agent/mcp_config.h"
#include "agent/session_helpers.h"
#include "system/posix.h"
#include "system/shell_words.h"
#include "system/text.h"
#include "system/unique_fd.h"

namespace bm::agent {
namespace fs = std::filesystem;
namespace {

std::string trimmed(std::string_view text) { return std::string(system::trim(text)); }

// Only the command is trimmed, and arguments are joined without quoting: "npx" with {"-y", "a b"}
// gives "npx -y a b". The result is for display and cannot be split back into the same arguments.
std::string joined_command(const std::string& command, const std::vector<std::string>& args) {
  std::string out = trimmed(command);
  for (const auto& arg : args) out += " " + arg;
  return out;
}

// stat follows symbolic links, so a linked npx counts. The execute bit is not tested, and empty
// path entries are skipped.
bool has_npx(std::string_view search_path) {
  for (auto folder : system::split_at_any(search_path, ":")) {
    if (folder.empty()) continue;
    struct stat info {};
    if (::stat((fs::path(std::string(folder)) / "npx").c_str(), &info) == 0 && S_ISREG(info.st_mode)) return true;
  }
  return false;
}

// The daemon runs when its pid file names a live process, else when its socket answers.
bool daemon_running(const fs::path& hub_home) {
  // A well-formed pid settles the answer alone: if that process is gone, the result is false and
  // the socket is not tried.
  if (auto text = system::posix::read_file(hub_home / "daemon.pid")) {
    std::string_view number = system::trim(*text);
    // from_chars takes no leading plus sign, so "+412" has to become "412" first.
    if (number.starts_with('+')) number.remove_prefix(1);
    long long pid = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), pid);
    // The whole text must be the number, so "412 x" falls through to the socket. The lower bound
    // matters because kill treats 0 and negative values as process groups. Signal 0 only tests for
    // existence, and EPERM means the process exists but belongs to someone else.
    if (error == std::errc() && end == number.data() + number.size() && pid >= 1 && pid <= INT32_MAX)
      return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
  }
  std::string socket_path = (hub_home / "daemon.sock").string();
  sockaddr_un address{};
  // sun_path is a fixed array that must also hold the terminating null, hence >=. An embedded null
  // would cut the path short and name a different socket.
  if (socket_path.size() >= sizeof address.sun_path || socket_path.find('\0') != std::string::npos) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  system::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return fd && ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

// A server with both a URL and a start command is marked remote and shared at once, so the two
// flags do not exclude each other. The `extra` members are left out.
Json registry_server_view(const McpServer& server) {
  Json view = Json::object();
  view["name"] = server.name;
  view["command"] = server.command;
  view["args"] = server.args;
  view["env"] = Json::object();
  for (const auto& [key, value] : server.env) view["env"][key] = value;
  view["url"] = server.url;
  view["headers"] = Json::object();
  for (const auto& [key, value] : server.headers) view["headers"][key] = value;
  view["start"] = server.start;
  view["enabled"] = server.enabled;
  view["isRemote"] = !server.url.empty();
  view["isShared"] = !server.start.empty();
  std::string command = server.command;
  for (const auto& arg : server.args) command += " " + arg;
  view["summary"] = server.url.empty() ? command : server.url;
  return view;
}

Json hub_sub_server_view(const std::string& name, const Json& entry) {
  auto text = [&](const char* key) {
    auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto flag = [&](const char* key, bool fallback) {
    auto it = entry.find(key);
    return it != entry.end() && it->is_boolean() ? it->get<bool>() : fallback;
  };
  std::string url = trimmed(text("url"));
  std::vector<std::string> args;
  if (auto it = entry.find("args"); it != entry.end() && it->is_array())
    for (const auto& arg : *it)
      if (arg.is_string()) args.push_back(arg.get<std::string>());
  std::string transport = text("transport");
  std::string mode = text("sessionMode");
  Json view = Json::object();
  view["name"] = name;
  // An explicit transport is passed on unchecked; only without one does the presence of a URL
  // decide.
  view["transport"] = !transport.empty() ? transport : !url.empty() ? "http" : "stdio";
  view["enabled"] = flag("enabled", true);
  view["sessionMode"] = mode.empty() ? "shared" : mode;
  view["summary"] = !url.empty() ? url : joined_command(text("command"), args);
  view["autoUpdate"] = flag("autoUpdate", false);
  return view;
}

Json read_hub_status(const fs::path& data, const fs::path& hub_home) {
  VelmorinHubConfig setting = read_velmorin_hub_config(data);
  // One search path serves all three lookups below, so they describe the same environment.
  std::string search_path = agent_path();
  Json status = Json::object();
  status["enabled"] = setting.enabled;
  status["installed"] = find_hub_program(search_path).has_value();
  status["npxAvailable"] = has_npx(search_path);
  status["daemonRunning"] = daemon_running(hub_home);
  // A path may hold bytes that are not UTF-8, which JSON text cannot carry.
  status["configPath"] = system::utf8_lossy((hub_home / "config.json").string());
  auto launch = resolve_hub_launch(setting.command, search_path);
  status["commandSummary"] = launch ? joined_command(launch->program, launch->args) : std::string();
  Json subs = Json::array();
  if (auto text = system::posix::read_file(hub_home / "config.json")) {
    auto config = parse_json(*text);
    if (config && config->is_object()) {
      if (auto mcps = config->find("mcps"); mcps != config->end() && mcps->is_object()) {
        // The rows are sorted bytewise by name, so their order does not depend on the file; "Zed"
        // comes before "alpha".
        std::vector<std::pair<std::string, Json>> members;
        for (const auto& [name, entry] : mcps->items()) members.emplace_back(name, entry);
        std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [name, entry] : members) subs.push_back(hub_sub_server_view(name, entry));
      }
    }
  }
  status["subMcps"] = std::move(subs);
  return status;
}

// Both built-in names are also refused by check_new_server, so an added server cannot share a name
// with these rows.
Json velmora_session_entry(const fs::path& data, const fs::path& hub_home) {
  Json page = Json::object();
  Json own = Json::object();
  own["name"] = "brindlemor";
  own["mode"] = "perSession";
  Json ontology = Json::object();
  ontology["name"] = "brackenloom";
  ontology["mode"] = read_ontology_server_configs(data) ? "shared" : "off";
  page["builtIn"] = Json::array({own, ontology});
  Json servers = Json::array();
  for (const auto& server : read_mcp_servers(data)) servers.push_back(registry_server_view(server));
  page["servers"] = std::move(servers);
  page["hub"] = read_hub_status(data, hub_home);
  return page;
}

}  // namespace bm::agent
