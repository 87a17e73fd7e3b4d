/*
 * Gathers MCP servers that are configured directly in the command-line tools' own files and in the
 * program's registry, and adds them to the hub's config.json. The path runs from the list of
 * candidate files, through a small line-based TOML reader or a JSON reader, into one list of
 * server records. The program's own servers and the hub itself are filtered out, and the remainder
 * is merged into the loaded hub document. Existing hub entries win, source files are only read,
 * and the hub file is written only when something was added. A hub file that cannot be understood
 * stops the move instead of being replaced.
 */
#include "agent/hub_config.h"

#include <filesystem>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agent/account_changes.h"
#include "agent/helper_limits.h"
#include "agent/mcp_config.h"
#include "agent/session_helpers.h"
#include "system/atomic_file.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::agent {

namespace fs = std::filesystem;

namespace {

void log(const std::string& line) { system::log_line("mcp", line); }

// A variable holding only blanks counts as unset.
std::optional<std::string> trimmed_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  std::string text(system::trim(system::utf8_lossy(value)));
  if (text.empty()) return std::nullopt;
  return text;
}

// A basic or literal string at the start of the text: its value and the rest after it.
std::optional<std::pair<std::string, std::string_view>> parse_toml_string(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.front() == '\'') {
    // Literal strings have no escapes, so 'C:\new' keeps its backslash.
    std::size_t close = text.find('\'', 1);
    if (close == std::string_view::npos) return std::nullopt;
    return std::make_pair(std::string(text.substr(1, close - 1)), text.substr(close + 1));
  }
  if (text.front() != '"') return std::nullopt;
  std::string value;
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') return std::make_pair(value, text.substr(i + 1));
    // For the input "a\"b", 'c' the value is a"b and the rest starts at the comma. Apart from n, r
    // and t, an escaped character stands for itself, so an escaped quote does not end the string.
    if (c == '\\' && i + 1 < text.size()) {
      char e = text[++i];
      value += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
      continue;
    }
    value += c;
  }
  // The closing quote is missing, so there is no value at all rather than a partial one.
  return std::nullopt;
}

// Splits a dotted key, leaving dots inside quotes alone: mcp_servers."my.srv".env gives
// mcp_servers, my.srv and env.
std::vector<std::string> split_toml_key(std::string_view text) {
  std::vector<std::string> segments;
  text = system::trim(text);
  while (!text.empty()) {
    if (text.front() == '"' || text.front() == '\'') {
      auto parsed = parse_toml_string(text);
      // A quote that never closes makes the whole remainder one last segment, which also ends the
      // loop.
      if (!parsed) {
        segments.emplace_back(system::trim(text));
        break;
      }
      segments.push_back(parsed->first);
      text = parsed->second;
    } else {
      std::size_t dot = text.find('.');
      segments.emplace_back(system::trim(text.substr(0, dot)));
      text = dot == std::string_view::npos ? std::string_view() : text.substr(dot);
    }
    text = system::trim(text);
    if (!text.empty() && text.front() == '.') text = system::trim(text.substr(1));
  }
  return segments;
}

// ["a", 'b', ...] of strings only, up to "]" or the end of the line.
std::optional<std::vector<std::string>> string_array(std::string_view text) {
  std::vector<std::string> items;
  text = system::trim(text.substr(1));
  while (!text.empty() && text.front() != ']') {
    auto parsed = parse_toml_string(text);
    if (!parsed) return std::nullopt;
    items.push_back(parsed->first);
    text = system::trim(parsed->second);
    if (!text.empty() && text.front() == ',') text = system::trim(text.substr(1));
  }
  return items;
}

// { key = "value", ... } of string values only, up to "}" or the end of the line.
std::optional<std::map<std::string, std::string>> string_table(std::string_view text) {
  std::map<std::string, std::string> pairs;
  text = system::trim(text.substr(1));
  while (!text.empty() && text.front() != '}') {
    std::string key;
    if (text.front() == '"' || text.front() == '\'') {
      auto parsed = parse_toml_string(text);
      if (!parsed) return std::nullopt;
      key = parsed->first;
      text = system::trim(parsed->second);
    } else {
      // A bare key ends at a blank or the equals sign. Position 0 means there is no name, and no
      // match means there is no equals sign.
      std::size_t stop = text.find_first_of(" \t=");
      if (stop == 0 || stop == std::string_view::npos) return std::nullopt;
      key = std::string(text.substr(0, stop));
      text = system::trim(text.substr(stop));
    }
    if (text.empty() || text.front() != '=') return std::nullopt;
    auto value = parse_toml_string(system::trim(text.substr(1)));
    if (!value) return std::nullopt;
    pairs[key] = value->first;
    text = system::trim(value->second);
    if (!text.empty() && text.front() == ',') text = system::trim(text.substr(1));
  }
  return pairs;
}

// Members that are not strings are left out, and anything but an object gives an empty map.
std::map<std::string, std::string> string_members(const Json& value) {
  std::map<std::string, std::string> out;
  if (!value.is_object()) return out;
  for (const auto& [key, member] : value.items())
    if (member.is_string()) out[key] = member.get<std::string>();
  return out;
}

// A missing member and one of another type both read as empty, which callers treat as not
// configured.
std::string text_of(const Json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool blank(const std::string& text) { return system::trim(text).empty(); }

bool on_search_path(std::string_view name) {
  // The text is kept in a local because the view below walks through it.
  const std::string search = agent_path();
  std::string_view path = search;
  while (!path.empty()) {
    std::size_t colon = path.find(':');
    std::string folder(path.substr(0, colon));
    std::error_code error;
    // Empty entries are skipped, not read as the current folder. The error code keeps an
    // unreadable folder from throwing, so the search moves on.
    if (!folder.empty() && fs::is_regular_file(fs::path(folder) / std::string(name), error)) return true;
    path = colon == std::string_view::npos ? std::string_view() : path.substr(colon + 1);
  }
  return false;
}

// With both tools found, claude is primary and the fallbacks are codex, then heuristic. With one
// found, it is primary and heuristic the sole fallback. With neither, heuristic is primary and the
// fallback list is empty, so it is not listed twice.
Json default_hub_config() {
  bool claude = on_search_path("claude"), codex = on_search_path("codex");
  Json fallback = Json::array();
  if (claude && codex) fallback.push_back({{"type", "cli-codex"}});
  fallback.push_back({{"type", "heuristic"}});
  if (!claude && !codex) fallback = Json::array();
  std::string primary = claude ? "cli-claude" : codex ? "cli-codex" : "heuristic";
  return Json{{"version", 1},
              {"router",
               {{"primary", {{"type", primary}}},
                {"fallback", fallback},
                {"maxSteps", 10},
                {"maxRetries", 2},
                {"timeoutMs", 30000}}},
              {"security",
               {{"readOnlyMode", false},
                {"requireApprovalForManage", true},
                {"requireApprovalForMajorUpdate", true},
                {"requireApprovalForDestructive", false},
                {"maskSecretsInLogs", true}}},
              {"mcps", Json::object()}};
}

Json hub_entry(const DirectServer& server) {
  Json entry = Json::object();
  // The address decides the transport: a server that has both a URL and a command is entered as
  // http and its command is left out.
  if (!blank(server.url)) {
    entry["transport"] = "http";
    entry["url"] = server.url;
    if (!server.headers.empty()) entry["headers"] = server.headers;
  } else {
    entry["transport"] = "stdio";
    entry["command"] = server.command;
    entry["args"] = server.args;
    if (!server.env.empty()) entry["env"] = server.env;
  }
  entry["enabled"] = true;
  entry["sessionMode"] = "shared";
  return entry;
}

}  // namespace

// An environment variable beats any folder on disk, and the first name beats the second in both
// rounds. If neither folder exists, the first name is returned without being created.
fs::path velmora_mcp_home() {
  if (auto value = trimmed_env("VELMORA_MCP_HOME")) return fs::path(*value);
  if (auto value = trimmed_env("VELMORIN_MCP_HOME")) return fs::path(*value);
  fs::path home = system::home_dir();
  std::error_code error;
  if (fs::exists(home / ".velmora-mcp", error)) return home / ".velmora-mcp";
  if (fs::exists(home / ".velmorin-mcp", error)) return home / ".velmorin-mcp";
  return home / ".velmora-mcp";
}

// Letter case is ignored but the whole name must match, so Velmora-MCP is recognised and
// velmora-mcp-2 is not.
bool own_mcp_server_name(std::string_view name) {
  std::string lower = system::to_lower_ascii(name);
  return lower == "brindlemor" || lower == "velmora-mcp" || lower == "velmorin-mcp" || lower == "brackenloom";
}

// Recognises a server by name, by the file its command runs, or by its arguments. Migration uses
// this to keep the hub from getting an entry for itself or for this program's own servers.
bool is_own_or_hub_server(const DirectServer& server) {
  if (own_mcp_server_name(server.name)) return true;
  fs::path command(server.command);
  std::string file = command.filename().string();
  if (!file.empty() && file != "." && file != "..") {
    std::size_t dot = file.rfind('.');
    // Drops the last extension, so velmorin-mcp.exe compares as velmorin-mcp; a leading dot is
    // part of the name and not an extension.
    std::string stem = dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
    if (stem.starts_with("brindlemor-zor") || stem == "velmorin-mcp" || stem == "velmora-mcp") return true;
  }
  // Covers a hub started through another command, where its name is just an argument, alone or
  // with an @ suffix.
  for (const auto& arg : server.args)
    if (arg == "velmora-mcp" || arg.starts_with("velmora-mcp@")) return true;
  return false;
}

// Compares what a server reaches or runs, not its name. Headers and environment do not count, so
// two entries with the same URL but different headers are the same server.
bool same_server_definition(const Json& entry, const DirectServer& server) {
  if (!entry.is_object()) return false;
  if (!blank(server.url)) {
    auto url = entry.find("url");
    return url != entry.end() && url->is_string() && url->get<std::string>() == server.url;
  }
  if (text_of(entry, "command") != server.command) return false;
  std::vector<std::string> args;
  if (auto list = entry.find("args"); list != entry.end() && list->is_array())
    for (const auto& arg : *list)
      if (arg.is_string()) args.push_back(arg.get<std::string>());
  return args == server.args;
}

// Reads the text line by line and remembers the table it is in, so settings of one server may be
// spread over several tables. Results come out sorted by name, because they are collected in a
// map.
std::vector<DirectServer> codex_mcp_servers(std::string_view text) {
  std::map<std::string, DirectServer> servers;
  std::set<std::string> disabled;
  std::vector<std::string> table;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = system::trim(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      while (!line.empty() && line.front() == '[') line.remove_prefix(1);
      // The leading brackets are gone by now, and the name ends at the first closing one.
      table = split_toml_key(line.substr(0, line.find(']')));
      continue;
    }
    // Lines outside the servers' tables are passed over, including those directly under
    // [mcp_servers], which name no server.
    if (table.size() < 2 || table[0] != "mcp_servers") continue;
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string key;
    // Quoted segments lose their quotes and the parts are joined again with dots, so "A.B" = "x"
    // in an env table sets the variable A.B.
    for (const auto& segment : split_toml_key(line.substr(0, equals))) key += (key.empty() ? "" : ".") + segment;
    std::string_view value = system::trim(line.substr(equals + 1));
    const std::string& name = table[1];
    // The record appears with the first setting, so a table header alone creates none.
    DirectServer& server = servers[name];
    server.name = name;
    auto string_value = parse_toml_string(value);
    if (table.size() == 2) {
      if (key == "command" && string_value) {
        server.command = string_value->first;
      } else if (key == "url" && string_value) {
        server.url = string_value->first;
      } else if (key == "args" && value.starts_with('[')) {
        if (auto items = string_array(value)) server.args = *items;
      } else if (key == "env" && value.starts_with('{')) {
        if (auto pairs = string_table(value))
          for (auto& [k, v] : *pairs) server.env[k] = v;
      } else if ((key == "headers" || key == "http_headers") && value.starts_with('{')) {
        if (auto pairs = string_table(value))
          for (auto& [k, v] : *pairs) server.headers[k] = v;
      } else if (key == "enabled" && value == "false") {
        // Noted separately, since this line may come before or after the others of its server; the
        // filter at the end applies it.
        disabled.insert(name);
      }
    } else if (string_value) {
      // Subtables such as [mcp_servers.a.env] hold one string per line and add to the same maps as
      // the inline form.
      if (table[2] == "env") server.env[key] = string_value->first;
      if (table[2] == "headers" || table[2] == "http_headers") server.headers[key] = string_value->first;
    }
  }
  std::vector<DirectServer> out;
  for (auto& [name, server] : servers)
    if (!disabled.contains(name) && !(blank(server.command) && blank(server.url))) out.push_back(std::move(server));
  return out;
}

// Collects the servers at the top level first, then those of each project. The same name may
// appear more than once in the result; the merge settles that. Text that is not a JSON object
// gives an empty list.
std::vector<DirectServer> claude_mcp_servers(std::string_view text) {
  std::vector<DirectServer> out;
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return out;
  auto take = [&](const Json& servers) {
    if (!servers.is_object()) return;
    for (const auto& [name, member] : servers.items()) {
      if (!member.is_object()) continue;
      DirectServer server;
      server.name = name;
      server.command = text_of(member, "command");
      if (auto args = member.find("args"); args != member.end() && args->is_array())
        for (const auto& arg : *args)
          if (arg.is_string()) server.args.push_back(arg.get<std::string>());
      if (auto env = member.find("env"); env != member.end()) server.env = string_members(*env);
      server.url = text_of(member, "url");
      if (auto headers = member.find("headers"); headers != member.end()) server.headers = string_members(*headers);
      // An entry with neither command nor URL could not be started or reached, so it is dropped.
      if (!blank(server.command) || !blank(server.url)) out.push_back(std::move(server));
    }
  };
  if (auto top = parsed->find("mcpServers"); top != parsed->end()) take(*top);
  if (auto projects = parsed->find("projects"); projects != parsed->end() && projects->is_object())
    for (const auto& [folder, project] : projects->items())
      if (project.is_object())
        if (auto servers = project.find("mcpServers"); servers != project.end()) take(*servers);
  return out;
}

// On success the result is an object whose mcps member is an object too, which the merge relies
// on.
[[nodiscard]] std::expected<Json, std::string> load_hub_config(const fs::path& path) {
  std::string shown = path.string();
  auto text = system::posix::read_file(path);
  if (!text) {
    // Only a file that does not exist yields the defaults. Any other read error is returned,
    // because going on with defaults would overwrite settings that are there but could not be
    // read.
    if (text.error().os_error == ENOENT) return default_hub_config();
    log(fmt::format("could not read existing velmorin-mcp config at {}: {}", shown, text.error().text()));
    return std::unexpected(
        fmt::format("Could not read existing velmorin-mcp config at {}: {}", shown, text.error().text()));
  }
  auto document = parse_json(*text);
  if (!document) {
    log(fmt::format("refusing to overwrite unparseable velmorin-mcp config at {}: {}", shown, document.error()));
    return std::unexpected(
        fmt::format("Existing velmorin-mcp config at {} is not valid JSON: {}", shown, document.error()));
  }
  if (!document->is_object()) {
    log(fmt::format("refusing to overwrite non-object velmorin-mcp config at {}", shown));
    return std::unexpected(fmt::format("Existing velmorin-mcp config at {} must be a JSON object.", shown));
  }
  auto mcps = document->find("mcps");
  // A missing or null mcps becomes an empty object, while another type is refused so that its
  // content is not lost.
  if (mcps == document->end()) {
    (*document)["mcps"] = Json::object();
  } else if (mcps->is_null()) {
    *mcps = Json::object();
  } else if (!mcps->is_object()) {
    log(fmt::format("refusing to overwrite velmorin-mcp config at {}: 'mcps' is not a JSON object", shown));
    return std::unexpected(fmt::format("Invalid velmorin-mcp config at {}: 'mcps' must be a JSON object.", shown));
  }
  return std::move(*document);
}

[[nodiscard]] std::expected<void, std::string> write_hub_config(const fs::path& path, std::string_view text) {
  // Both parts are needed: the parent folder is created next, and the name is the file to write.
  if (!path.has_filename() || !path.has_parent_path())
    return std::unexpected(fmt::format("Invalid file path: {}", path.string()));
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return std::unexpected(error.message());
  // Looks at the link itself and does not follow it, so even a dangling link is noticed. A missing
  // file is neither link nor folder and goes on to the write.
  auto status = fs::symlink_status(path, error);
  if (status.type() == fs::file_type::symlink || status.type() == fs::file_type::directory) {
    log(fmt::format("refused {}: existing path is a symlink or directory", path.string()));
    return std::unexpected(fmt::format("Refusing to write non-regular file: {}", path.string()));
  }
  if (auto written = system::write_file_atomic(path, text); !written) {
    log(fmt::format("could not write {}: {}", path.string(), written.error().text()));
    return std::unexpected(written.error().text());
  }
  return {};
}

// Returns the names added to the hub. Running it again adds nothing, as the names are then
// present, and the file is left alone.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> migrate_direct_servers(const fs::path& data,
                                                                            const std::vector<fs::path>& files,
                                                                            const fs::path& hub_home) {
  std::vector<DirectServer> servers;
  for (const auto& file : files) {
    auto text = system::posix::read_file(file);
    // A file that is absent or unreadable contributes nothing and does not stop the others.
    if (!text) continue;
    auto found = file.extension() == ".toml" ? codex_mcp_servers(*text) : claude_mcp_servers(*text);
    for (auto& server : found) {
      server.source = file.string();
      servers.push_back(std::move(server));
    }
  }
  std::string registry = (data / "mcp" / "servers.json").string();
  // Registry entries come after those from the files, so on a clash of names the file's definition
  // is kept.
  for (const auto& entry : read_mcp_servers(data)) {
    if (!entry.enabled) continue;
    servers.push_back({entry.name, entry.command, entry.args, entry.env, entry.url, entry.headers, registry});
  }
  std::erase_if(servers, [](const DirectServer& server) { return is_own_or_hub_server(server); });
  // Returns before the hub file is touched, so having nothing to move cannot fail on a broken hub
  // config.
  if (servers.empty()) return std::vector<std::string>{};

  fs::path path = hub_home / "config.json";
  auto document = load_hub_config(path);
  if (!document) return std::unexpected(document.error());
  // A reference into the document, so entries added through it are part of the text written at the
  // end.
  Json& mcps = (*document)["mcps"];
  std::vector<std::string> added;
  for (const auto& server : servers) {
    // If two sources define db with different commands, the first is added and the second is
    // skipped here, since the map already holds the earlier one.
    if (mcps.contains(server.name)) continue;
    bool described = false;
    // Catches the same server under another name, including one added earlier in this loop.
    for (const auto& [name, entry] : mcps.items()) described = described || same_server_definition(entry, server);
    if (described || (blank(server.url) && blank(server.command))) continue;
    mcps[server.name] = hub_entry(server);
    log(fmt::format("migrated direct MCP server '{}' from {} into the velmora-mcp hub config at {}", server.name,
                    server.source, path.string()));
    added.push_back(server.name);
  }
  if (!added.empty())
    if (auto written = write_hub_config(path, system::json_text(*document, system::JsonLayout::indented)); !written)
      return std::unexpected(written.error());
  return added;
}

// The order sets precedence, because the merge keeps the first definition of a name: the home
// file, the configured folder, the accounts, then the TOML file.
std::vector<fs::path> direct_server_config_files(const fs::path& data) {
  std::vector<fs::path> files{system::home_dir() / ".claude.json"};
  if (const char* dir = std::getenv("CLAUDE_CONFIG_DIR"); dir && *dir && system::is_valid_utf8(dir))
    files.push_back(fs::path(dir) / ".claude.json");
  std::vector<fs::path> accounts;
  std::error_code ec;
  fs::directory_iterator walk(data / "claude-accounts", ec);
  if (!ec)
    while (auto file = next_claude_account_config(walk)) accounts.push_back(std::move(*file));
  // Folder iteration has no fixed order; sorting makes the winner of a name clash the same on each
  // run.
  std::sort(accounts.begin(), accounts.end());
  files.insert(files.end(), accounts.begin(), accounts.end());
  files.push_back(codex_home_dir().codex_config);
  // Removes neighbouring repeats, such as the first two paths when the configured folder is the
  // home folder.
  files.erase(std::unique(files.begin(), files.end()), files.end());
  return files;
}

void move_direct_mcp_servers(const fs::path& data) {
  // With the hub switched off nothing is read or moved.
  if (!read_velmorin_hub_config(data).enabled) return;
  auto moved = migrate_direct_servers(data, direct_server_config_files(data), velmora_mcp_home());
  // The caller gets no result; a failure is only logged.
  if (!moved) log(fmt::format("could not move direct MCP servers into the velmora-mcp hub: {}", moved.error()));
}

}  // namespace bm::agent
