/*
 * Builds what an agent session needs to reach its MCP servers and hooks. session_mcp_config starts
 * from base_mcp_config, then either adds the single hub entry that hub_launch resolves and
 * returns, or adds the registry and ontology servers. codex_mcp_overrides and mcp_header_env each
 * read such a JSON file back, one giving command-line overrides and the other environment pairs,
 * and the two meet in the variable names from mcp_header_variable. write_session_hooks stands
 * apart and writes the session's hook settings. No state is held here between calls.
 */
#include "agent/mcp_config.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "agent/inbox.h"
#include "agent/session_helpers.h"
#include "agent/session_hooks.h"
#include "agent/session_record.h"
#include "git/guard_hooks.h"
#include "system/atomic_file.h"
#include "system/json_writer.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::agent {

namespace fs = std::filesystem;

namespace {

// Folds a missing file, an unreadable one and bad JSON into one empty result without logging;
// read_velmorin_hub_config reads its file itself because it logs bad JSON.
std::optional<Json> read_json_file(const fs::path& path) {
  auto bytes = system::posix::read_file(path);
  if (!bytes) return std::nullopt;
  auto value = parse_json(*bytes);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// A missing key and a value that is not a string both give an empty string, so callers need only
// one test.
std::string text_member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// stat follows symbolic links, so a link to a regular file counts, while a folder of that name or
// a dangling link does not.
bool regular_file_at(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Empty entries are dropped, so "/a::/b" gives "/a" and "/b", and an empty path gives no folders
// at all.
std::vector<std::string> path_folders(std::string_view search_path) {
  std::vector<std::string> folders;
  while (true) {
    auto colon = search_path.find(':');
    auto folder = search_path.substr(0, colon);
    if (!folder.empty()) folders.emplace_back(folder);
    if (colon == std::string_view::npos) break;
    search_path.remove_prefix(colon + 1);
  }
  return folders;
}

// Folders are tried in path order and the first match wins, as in a shell's lookup.
std::optional<std::string> find_in_folders(std::string_view search_path, std::string_view name) {
  for (const auto& folder : path_folders(search_path)) {
    fs::path candidate = fs::path(folder) / std::string(name);
    if (regular_file_at(candidate)) return candidate.string();
  }
  return std::nullopt;
}

// Accepted names go unquoted into dotted keys such as mcp_servers.NAME.command, where a dot, blank
// or quote would change the meaning of the key.
bool valid_codex_name(std::string_view name) {
  if (name.empty()) return false;
  // The unsigned type matters: isalnum is undefined for the negative values that bytes above 0x7F
  // have as a signed char.
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '-' && c != '_') return false;
  return true;
}

// Registry servers with these names are skipped in session_mcp_config, so a user's entry cannot
// replace the companion's own server or pose as the hub or the ontology server.
bool reserved_server(std::string_view name) {
  return name == "brindlemor" || name == "brackenloom" || name == "velmorin-mcp" || name == "velmora-mcp";
}

Json command_entry(const std::string& command, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env) {
  Json entry = Json::object();
  entry["command"] = command;
  entry["args"] = args;
  if (!env.empty()) entry["env"] = env;
  return entry;
}

Json http_entry(const std::string& url, const std::map<std::string, std::string>& headers) {
  Json entry = Json::object();
  entry["type"] = "http";
  entry["url"] = url;
  if (!headers.empty()) entry["headers"] = headers;
  return entry;
}

}  // namespace

// Every failure returns the defaults, which leave the hub off. A file that cannot be read passes
// silently; only one that is not a JSON object is logged.
VelmorinHubConfig read_velmorin_hub_config(const fs::path& data) {
  VelmorinHubConfig config;
  fs::path file = data / "mcp" / "hub.json";
  auto bytes = system::posix::read_file(file);
  if (!bytes) return config;
  auto value = parse_json(*bytes);
  if (!value || !value->is_object()) {
    system::log_line("mcp", fmt::format("could not read {}: {}; using default velmorin-mcp hub config", file.string(),
                                        value ? std::string("not a JSON object") : value.error()));
    return config;
  }
  config.command = text_member(*value, "command");
  auto enabled = value->find("enabled");
  // Only a JSON true turns the hub on; the string "true" or the number 1 leaves it off.
  config.enabled = enabled != value->end() && enabled->is_boolean() && enabled->get<bool>();
  for (const auto& [key, member] : value->items())
    if (key != "enabled" && key != "command") config.extra[key] = member;
  return config;
}

// A blank url means no server. An empty token becomes absent, so session_mcp_config sends no
// Authorization header for it.
std::optional<OntologyServer> read_ontology_server_configs(const fs::path& data) {
  auto value = read_json_file(data / "mcp" / "ontology.json");
  if (!value || !value->is_object()) return std::nullopt;
  std::string url(system::trim(text_member(*value, "url")));
  if (url.empty()) return std::nullopt;
  OntologyServer server{url, std::nullopt};
  std::string token = text_member(*value, "token");
  if (!token.empty()) server.token = token;
  return server;
}

// Scans once with two pieces of state: the open quote character, or 0 outside quotes, and whether
// a word has begun. Inside single quotes everything is literal, backslashes included. Quotes join
// the word around them, so a"b c"d is the one word ab cd.
std::vector<std::string> split_command_words(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::vector<std::string> words;
  std::string word;
  // Kept apart from word being empty, so that a quoted empty argument still counts as a word.
  bool in_word = false;
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quote == '\'') {
      if (c == '\'') quote = 0;
      else word += c;
      continue;
    }
    if (c == '\\') {
      // A run of backslashes escapes only what follows it: a quote, or outside quotes a
      // blank; before anything else (a path's separators) the run stays whole.
      std::size_t end = text.find_first_not_of('\\', i);
      if (end == std::string_view::npos) end = text.size();
      std::size_t run = end - i;
      // Inside double quotes only a double quote can be escaped; outside, a blank or either kind
      // of quote can.
      bool escapes = end < text.size() && (quote == '"' ? text[end] == '"'
                                                        : blank(text[end]) || text[end] == '"' || text[end] == '\'');
      in_word = true;
      if (!escapes) {
        word.append(run, '\\');
        // Stepping back one lets the loop's increment land on the character after the run. In
        // C:\tools the run is 1 and t follows, so the backslash stays.
        i = end - 1;
      } else {
        // Each pair gives one backslash, and an odd one left over makes the next character
        // literal. Three before a quote give one backslash and a literal quote; two give one
        // backslash, and the quote is then read as a delimiter.
        word.append(run / 2, '\\');
        if (run % 2 == 1) {
          word += text[end];
          i = end;
        } else {
          i = end - 1;
        }
      }
      continue;
    }
    if (quote == '"') {
      if (c == '"') quote = 0;
      else word += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      in_word = true;
    } else if (blank(c)) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  // The last word has no blank after it. An unclosed quote lands here too, its word running to the
  // end of the text.
  if (in_word) words.push_back(std::move(word));
  return words;
}

// The first name is looked for in every folder before the second is tried, so velmora-mcp in the
// last folder beats velmorin-mcp in the first.
std::optional<std::string> find_hub_program(std::string_view search_path) {
  if (auto found = find_in_folders(search_path, "velmora-mcp")) return found;
  return find_in_folders(search_path, "velmorin-mcp");
}

std::string toml_quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{:04X}", c);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
          // The C1 controls, U+0080 to U+009F, are escaped like the C0 ones.
          out += fmt::format("\\u{:04X}", static_cast<unsigned char>(text[++i]));
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// The companion's program serves MCP itself when run with "mcp", and learns its session through
// the environment set here. Paths go through utf8_lossy because JSON text must be valid UTF-8
// while file names need not be.
Json base_mcp_config(const fs::path& zor, const fs::path& ipc_dir, std::string_view engine) {
  Json env = Json::object();
  env["ZOR_IPC_DIR"] = system::utf8_lossy(ipc_dir.string());
  env["ZOR_ENGINE"] = std::string(engine);
  env["BRINDLEMOR_LANGUAGE"] = system::configured_language();
  Json own = Json::object();
  own["command"] = system::utf8_lossy(zor.string());
  own["args"] = Json::array({"mcp"});
  own["env"] = std::move(env);
  Json servers = Json::object();
  servers["brindlemor"] = std::move(own);
  Json config = Json::object();
  config["mcpServers"] = std::move(servers);
  return config;
}

// Tries the configured command first, then a hub program on the search path, then npx. The
// configured program is taken as written, without checking that it exists.
std::optional<HubLaunch> resolve_hub_launch(std::string_view command, std::string_view search_path) {
  if (!system::trim(command).empty()) {
    auto words = split_command_words(command);
    if (!words.empty()) {
      HubLaunch launch{words.front(), {words.begin() + 1, words.end()}};
      // A bare program gets "serve", but given arguments are left alone. Without a final "serve",
      // route_hub_launch_through_bridge will not bridge the launch.
      if (launch.args.empty()) launch.args = {"serve"};
      return launch;
    }
  }
  if (auto program = find_hub_program(search_path)) return HubLaunch{*program, {"serve"}};
  if (auto npx = find_in_folders(search_path, "npx")) return HubLaunch{*npx, {"-y", "velmora-mcp", "serve"}};
  return std::nullopt;
}

// Empty when the hub is switched off or nothing can start it; session_mcp_config then attaches the
// separate servers instead. agent_path is consulted only when no command is configured.
std::optional<HubLaunch> hub_launch(const fs::path& data) {
  auto config = read_velmorin_hub_config(data);
  if (!config.enabled) return std::nullopt;
  if (!system::trim(config.command).empty()) return resolve_hub_launch(config.command, "");
  return resolve_hub_launch(config.command, agent_path());
}

// For example, npx with -y velmora-mcp serve becomes zor with hub-bridge -- npx -y velmora-mcp
// serve. The "--" keeps the hub's own arguments apart from those of the bridge.
HubLaunch route_hub_launch_through_bridge(const fs::path& zor, const HubLaunch& launch) {
  if (launch.args.empty() || launch.args.back() != "serve") return launch;
  HubLaunch routed{zor.string(), {"hub-bridge", "--", launch.program}};
  routed.args.insert(routed.args.end(), launch.args.begin(), launch.args.end());
  return routed;
}

// The hub and the separate servers exclude each other: once a hub launch resolves, registry and
// ontology servers are not added.
Json session_mcp_config(const fs::path& data, const fs::path& zor, const fs::path& ipc_dir, std::string_view engine) {
  Json config = base_mcp_config(zor, ipc_dir, engine);
  Json& servers = config["mcpServers"];
  if (!servers.is_object()) return config;
  if (auto hub = hub_launch(data)) {
    HubLaunch routed = route_hub_launch_through_bridge(zor, *hub);
    Json entry = Json::object();
    entry["command"] = routed.program;
    entry["args"] = routed.args;
    servers["velmora-mcp"] = std::move(entry);
    system::log_line("session",
                     fmt::format("attached velmora-mcp hybrid hub ({}) for {}{}", hub->program, engine,
                                 routed.program != hub->program ? " through brindlemor-zor hub-bridge" : ""));
    return config;
  }
  std::size_t count = 0;
  for (const auto& server : read_mcp_servers(data)) {
    if (!server.enabled || reserved_server(server.name)) continue;
    // A url wins when a server has both a url and a command; one with neither is skipped and not
    // counted.
    if (!server.url.empty())
      servers[server.name] = http_entry(server.url, server.headers);
    else if (!server.command.empty())
      servers[server.name] = command_entry(server.command, server.args, server.env);
    else
      continue;
    ++count;
  }
  if (auto ontology = read_ontology_server_configs(data)) {
    std::map<std::string, std::string> headers;
    if (ontology->token) headers["Authorization"] = "Bearer " + *ontology->token;
    servers["brackenloom"] = http_entry(ontology->url, headers);
    ++count;
  }
  if (count > 0) system::log_line("session", fmt::format("attached {} additional MCP server(s) for {}", count, engine));
  return config;
}

// When zor is not a regular file, an earlier record stays untouched.
void record_zor_path(const fs::path& data, const fs::path& zor) {
  if (!regular_file_at(zor)) return;
  fs::path file = data / "mcp" / "brindlemor-zor-path";
  std::string text = system::utf8_lossy(system::strip_verbatim_prefix(zor).string());
  // The file is written with a trailing newline, so the stored text is trimmed before comparing;
  // otherwise it would differ every time and be rewritten.
  if (auto current = system::posix::read_file(file); current && system::trim(*current) == text) return;
  if (auto written = system::write_file_atomic(file, text + "\n"); !written)
    system::log_line(
        "mcp", fmt::format("could not record brindlemor-zor path at {}: {}", file.string(), written.error().text()));
}

// Both codex_mcp_overrides and mcp_header_env must use this, as one names the variable and the
// other sets it. Server my-hub with header X-Api-Key gives BRINDLEMOR_MCP_HDR_MY_HUB_X_API_KEY.
std::string mcp_header_variable(std::string_view server, std::string_view header) {
  auto upper = [](std::string_view text) {
    std::string out;
    for (char c : text) {
      if (c >= 'a' && c <= 'z')
        out += static_cast<char>(c - 'a' + 'A');
      else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        out += c;
      else
        out += '_';
    }
    return out;
  };
  return "BRINDLEMOR_MCP_HDR_" + upper(server) + "_" + upper(header);
}

// Works in two steps: servers from the session's JSON become overrides, then servers found only in
// Codex's own config are turned off. A missing or malformed JSON file skips just the first step.
std::vector<std::string> codex_mcp_overrides(const fs::path& mcp_json, const fs::path& codex_config) {
  // Holds the names the second step must leave on. The companion's own server is there from the
  // start, since the loop below passes over it.
  std::set<std::string> names{"brindlemor"};
  std::vector<std::string> overrides;
  if (auto config = read_json_file(mcp_json); config && config->is_object()) {
    auto servers = config->find("mcpServers");
    if (servers != config->end() && servers->is_object()) {
      for (const auto& [name, entry] : servers->items()) {
        if (name.empty() || name == "brindlemor" || !valid_codex_name(name)) continue;
        names.insert(name);
        if (!entry.is_object()) continue;
        // An entry with a command is treated as a local program, and its url is looked at only
        // when there is no command string.
        if (auto command = entry.find("command"); command != entry.end() && command->is_string()) {
          overrides.push_back(fmt::format("mcp_servers.{}.command={}", name, toml_quote(command->get<std::string>())));
          std::vector<std::string> args;
          if (auto list = entry.find("args"); list != entry.end() && list->is_array())
            for (const auto& arg : *list)
              if (arg.is_string()) args.push_back(toml_quote(arg.get<std::string>()));
          overrides.push_back(fmt::format("mcp_servers.{}.args=[{}]", name, fmt::join(args, ",")));
        } else if (auto url = entry.find("url"); url != entry.end() && url->is_string()) {
          overrides.push_back(fmt::format("mcp_servers.{}.url={}", name, toml_quote(url->get<std::string>())));
          // Each pair maps a header to the name of an environment variable, not to its value:
          // Authorization of brackenloom maps to BRINDLEMOR_MCP_HDR_BRACKENLOOM_AUTHORIZATION.
          std::vector<std::string> pairs;
          if (auto headers = entry.find("headers"); headers != entry.end() && headers->is_object())
            for (const auto& [header, value] : headers->items())
              if (value.is_string())
                pairs.push_back(
                    fmt::format("{}={}", toml_quote(header), toml_quote(mcp_header_variable(name, header))));
          if (!pairs.empty())
            overrides.push_back("mcp_servers." + name + ".env_http_headers={" +
                                fmt::format("{}", fmt::join(pairs, ",")) + "}");
        }
      }
    }
  }
  // An unreadable config counts as empty text, so it does not stop the overrides gathered so far
  // from being returned.
  std::string toml = system::posix::read_file(codex_config).value_or("");
  std::size_t turned_off = 0;
  for (const auto& name : codex_mcp_server_names(toml)) {
    if (names.contains(name) || !valid_codex_name(name)) continue;
    overrides.push_back(fmt::format("mcp_servers.{}.enabled=false", name));
    ++turned_off;
  }
  if (turned_off > 0)
    system::log_line("session", fmt::format("codex session turns off {} direct MCP server(s) of its config; they go "
                                            "through the hub",
                                            turned_off));
  return overrides;
}

// Supplies the values for the variables that codex_mcp_overrides names. The name and type tests
// mirror the ones there; tightening them only here would leave an override pointing at an unset
// variable.
std::vector<std::pair<std::string, std::string>> mcp_header_env(const fs::path& mcp_json) {
  std::vector<std::pair<std::string, std::string>> pairs;
  auto config = read_json_file(mcp_json);
  if (!config || !config->is_object()) return pairs;
  auto servers = config->find("mcpServers");
  if (servers == config->end() || !servers->is_object()) return pairs;
  for (const auto& [name, entry] : servers->items()) {
    if (name.empty() || name == "brindlemor" || !valid_codex_name(name) || !entry.is_object()) continue;
    auto url = entry.find("url");
    auto headers = entry.find("headers");
    if (url == entry.end() || !url->is_string() || headers == entry.end() || !headers->is_object()) continue;
    for (const auto& [header, value] : headers->items())
      if (value.is_string()) pairs.emplace_back(mcp_header_variable(name, header), value.get<std::string>());
  }
  return pairs;
}

// Builds the whole document in memory before opening the file, because opening truncates what was
// there. The session folder must already exist, since only the file is created. The error is the
// text of the failed open or write.
[[nodiscard]] std::expected<void, std::string> write_session_hooks(const fs::path& zor, const fs::path& session_folder,
                                                     std::string_view engine, const std::optional<fs::path>& guard) {
  Json document = activity_hooks_settings(session_folder / "ipc");
  add_inbox_hooks(document, zor, session_folder);
  if (guard) git::add_guard_edit_hooks(document, zor, *guard);
  if (engine == "claude") {
    disable_diff_plugin(document);
    // In approval "all" the tool would otherwise open on a warning that nobody answers.
    document["skipDangerousModePermissionPrompt"] = true;
    system::log_line("session", fmt::format("{}: claude side panes off ({}): the transcript keeps the full pane width",
                                            session_folder.filename().string(), "cc-plugin-diff@builtin"));
  }
  auto fd = system::posix::open(session_folder / "hooks.json", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (!fd) return std::unexpected(fd.error().text());
  if (auto written = system::posix::write_all(fd->get(), system::json_text(document)); !written)
    return std::unexpected(written.error().text());
  return {};
}

}  // namespace bm::agent
