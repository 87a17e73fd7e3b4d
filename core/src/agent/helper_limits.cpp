/*
 * Builds the per-engine settings that allow the brindlemor browser tools and deny or switch off
 * other tools and servers. Codex gets configuration overrides, Grok gets command-line flags, and
 * Antigravity gets a settings text; the MCP server definition is built as JSON. For Codex and Grok
 * the user's own configuration is read for server names to turn off, and for Antigravity for read
 * rules to deny. A user file that can't be read adds nothing, and the fixed limits still apply.
 */
#include "agent/helper_limits.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>

#include "agent/codex_files.h"
#include "agent/codex_mcp_names.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::agent {
namespace fs = std::filesystem;

namespace {

// An unreadable file looks the same as an empty one, so a user without such a configuration still
// gets a helper.
std::string read_or_empty(const fs::path& path) {
  auto text = system::posix::read_file(path);
  return text ? *text : std::string();
}

std::string path_text(const fs::path& path) { return system::strip_verbatim_prefix(path).string(); }

// Follows symbolic links to the real path. It gives nothing for a path that does not exist, since
// canonical needs it to be there.
std::optional<std::string> resolved_text(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  if (error) return std::nullopt;
  return path_text(resolved);
}

// Compares whole components, not characters: "/a/mcp2" is not inside "/a/mcp", although the text
// starts the same. An empty root is refused, as it would otherwise contain everything.
bool inside(const std::vector<std::string>& candidate, const std::vector<std::string>& root) {
  if (root.empty() || candidate.size() < root.size()) return false;
  return std::equal(root.begin(), root.end(), candidate.begin());
}

// Accepts "C:", "C:/" and "C:\", but not "C:/x".
bool drive_root(std::string_view text) {
  if (text.size() < 2 || !std::isalpha(static_cast<unsigned char>(text[0])) || text[1] != ':') return false;
  return text.size() == 2 || (text.size() == 3 && (text[2] == '/' || text[2] == '\\'));
}

// Whether the pattern reaches outside every root.
bool denied_pattern(std::string_view pattern, const std::vector<std::vector<std::string>>& roots) {
  static constexpr std::array<std::string_view, 12> kWide = {"*",   "/",  "\\",  "~",    "**",  "/*",
                                                             "\\*", "~/", "/**", "\\**", "~/*", "~/**"};
  // These forms cover everything or the whole home folder, so they are settled before any path is
  // worked out from them.
  if (std::find(kWide.begin(), kWide.end(), pattern) != kWide.end()) return true;
  std::string path;
  if (pattern.starts_with("~/") || pattern.starts_with("~\\"))
    path = (system::home_dir() / std::string(pattern.substr(2))).string();
  else
    path = std::string(pattern);
  while (!path.empty() && path.back() == '*') path.pop_back();
  // Removing the stars can leave a bare root: "C:\*" becomes "C:\". The test runs before the
  // slashes go, and the one after them catches spellings such as "//" or "C:\\", which are empty
  // or a lone drive by then.
  if (path.empty() || path == "/" || path == "\\" || drive_root(path)) return true;
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  if (path.empty() || (path.size() == 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':'))
    return true;
  std::vector<std::string> candidates = {path_text(path)};
  if (auto resolved = resolved_text(path)) candidates.push_back(*resolved);
  for (const auto& candidate : candidates)
    for (const auto& root : roots)
      if (inside(path_components(candidate), root)) return false;
  return true;
}

}  // namespace

Json helper_mcp_config(const HelperSpawn& spawn) {
  Json env = Json::object();
  // The variables tell the browser server its data folder and which helper it works for. The Codex
  // branch of build_helper_command passes the same three as TOML.
  env["BRINDLEMOR_HOME"] = system::utf8_lossy(system::data_dir().string());
  env["ZOR_AGENT_ID"] = std::to_string(spawn.number);
  env["BRINDLEMOR_HELPER"] = helper_id(spawn.caller, spawn.number);
  Json server = Json::object();
  server["command"] = system::utf8_lossy(spawn.zor.string());
  server["args"] = Json::array({"browser-mcp"});
  server["env"] = std::move(env);
  Json servers = Json::object();
  servers["brindlemor"] = std::move(server);
  Json config = Json::object();
  config["mcpServers"] = std::move(servers);
  return config;
}

std::vector<std::string> codex_helper_overrides(const fs::path& codex_config) {
  static constexpr std::array<std::string_view, 10> kFeatures = {
      "apps",         "plugins",     "multi_agent",          "image_generation", "view_image",
      "computer_use", "browser_use", "browser_use_external", "in_app_browser",   "browser_annotation_api"};
  std::vector<std::string> overrides;
  // The permissions name given here as the default must match the table defined on the entry after
  // it, or the filesystem limits would not be the ones in force.
  overrides.insert(overrides.end(), {
      R"(mcp_servers.brindlemor.default_tools_approval_mode="approve")",
      R"(default_permissions="brindlemor_helper")",
      R"(permissions.brindlemor_helper.filesystem={":minimal"="read",":slash_tmp"="deny",":tmpdir"="deny"})",
      "project_doc_max_bytes=0",
      R"(shell_environment_policy.inherit="none")",
      R"(web_search="disabled")"});
  for (auto feature : kFeatures) overrides.push_back(fmt::format("features.{}=false", feature));
  // The log names the features from index 6 on, which are the four browser ones. A feature
  // inserted before them shifts that index and makes the log line wrong.
  system::log_line("helper", fmt::format("codex helper started with its browser features off ({})",
                                         fmt::join(kFeatures.begin() + 6, kFeatures.end(), ", ")));
  // The helper's own server must stay on, so it is left out. Another server "files" gives
  // "mcp_servers.files.enabled=false"; names that is_switchable_server_name rejects get no
  // override.
  for (const auto& name : codex_mcp_server_names(read_or_empty(codex_config)))
    if (name != "brindlemor" && is_switchable_server_name(name))
      overrides.push_back(fmt::format("mcp_servers.{}.enabled=false", name));
  std::vector<std::string> args;
  // Every override needs its own "-c" in front, so the list doubles in length.
  for (auto& item : overrides) {
    args.push_back("-c");
    args.push_back(std::move(item));
  }
  return args;
}

std::vector<std::string> grok_helper_args(const fs::path& grok_config) {
  std::vector<std::string> args = {"--trust",
                                   "--permission-mode",
                                   "dontAsk",
                                   "--disable-web-search",
                                   "--no-subagents",
                                   "--no-memory",
                                   "--disallowed-tools",
                                   "run_terminal_cmd,read_file,list_dir,grep,write,search_replace,web_search,web_fetch,"
                                   "task,Agent"};
  // The tools are allowed one by one under the server's name, as in
  // "MCPTool(brindlemor__browser_open)". A tool added to kHelperBrowserTools is thereby allowed
  // for Grok, Claude and Antigravity alike.
  for (auto tool : kHelperBrowserTools) {
    args.push_back("--allow");
    args.push_back(fmt::format("MCPTool(brindlemor__{})", tool));
  }
  for (std::string_view tool : {"Bash", "Read", "Edit", "Write", "Grep", "WebFetch"}) {
    args.push_back("--deny");
    args.push_back(std::string(tool));
  }
  // Grok's file goes through the same name reader as the Codex one. For a server "files" this adds
  // "--deny" and "MCPTool(files__*)", which covers all tools of that server.
  for (const auto& name : codex_mcp_server_names(read_or_empty(grok_config)))
    if (name != "brindlemor") {
      args.push_back("--deny");
      args.push_back(fmt::format("MCPTool({}__*)", name));
    }
  return args;
}

// Picks the user's read_file allow rules that reach outside the "mcp" folder, so that the caller
// can deny them. Rules for that folder are left alone. Missing or malformed settings give an empty
// list.
std::vector<std::string> antigravity_read_rules_to_deny(const fs::path& settings, const fs::path& antigravity_dir) {
  std::vector<std::string> out;
  auto text = system::posix::read_file(settings);
  if (!text) return out;
  auto parsed = parse_json(*text);
  if (!parsed) return out;
  const Json* allow = nullptr;
  try {
    // The at call throws when a step of the pointer is missing, which is normal for a user without
    // allow rules. The pointer found refers into parsed, which has to live until the loop is over.
    allow = &parsed->at(Json::json_pointer("/permissions/allow"));
  } catch (const std::exception&) {
    return out;
  }
  if (!allow->is_array()) return out;
  std::vector<std::vector<std::string>> roots;
  fs::path mcp = antigravity_dir / "mcp";
  roots.push_back(path_components(path_text(mcp)));
  // The folder may be reached through a link, so its resolved path becomes a second root. Without
  // it, a rule written with the real path would count as outside.
  if (auto resolved = resolved_text(mcp)) roots.push_back(path_components(*resolved));
  std::set<std::string> seen;
  for (const auto& item : *allow) {
    if (!item.is_string()) continue;
    std::string rule(system::trim(item.get<std::string>()));
    if (!rule.starts_with("read_file(") || !rule.ends_with(")")) continue;
    std::string_view pattern = system::trim(std::string_view(rule).substr(10, rule.size() - 11));
    // The set holds trimmed rules, so a repeated rule is returned once, at its first place.
    if (pattern.empty() || !seen.insert(rule).second) continue;
    // The whole rule is returned, not the pattern, so the deny entry has the same wording as the
    // allow entry it answers.
    if (denied_pattern(pattern, roots)) out.push_back(rule);
  }
  return out;
}

std::string antigravity_helper_settings(const fs::path& antigravity_dir) {
  // The fixed denials come first and are there whatever the user's settings say; the rules found
  // in those settings are added behind them.
  Json deny = Json::array({"command(*)", "write_file(*)", "read_url(*)", "execute_url(*)"});
  auto rules = antigravity_read_rules_to_deny(antigravity_dir / "settings.json", antigravity_dir);
  if (!rules.empty()) {
    system::log_line(
        "helper",
        fmt::format("antigravity helper denies {} user read_file allow rule(s) from settings.json", rules.size()));
    for (auto& rule : rules) deny.push_back(std::move(rule));
  }
  Json allow = Json::array();
  for (auto tool : kHelperBrowserTools) allow.push_back(fmt::format("mcp(brindlemor/{})", tool));
  Json permissions = Json::object();
  permissions["allow"] = std::move(allow);
  permissions["deny"] = std::move(deny);
  Json settings = Json::object();
  settings["agentMode"] = "";
  settings["allowNonWorkspaceAccess"] = false;
  settings["permissions"] = std::move(permissions);
  return system::json_text(settings);
}

// Splits a path so that inside can compare it by whole names. "/a//b/" gives "/", "a", "b", and
// "a/b" gives "a", "b", so a relative path never matches an absolute root.
std::vector<std::string> path_components(const fs::path& path) {
  // Only "/" separates here: a backslash is an ordinary character of a name.
  std::string text = path_text(path);
  std::vector<std::string> out;
  std::string_view rest = text;
  // A leading "//" is kept as a component of its own, so "//host/x" and "/host/x" differ from the
  // first component on. With a single "/" the slash stays in the rest and yields an empty piece,
  // which the loop drops.
  if (rest.starts_with("//")) {
    out.push_back("//");
    rest.remove_prefix(2);
  } else if (rest.starts_with("/")) {
    out.push_back("/");
  }
  std::size_t start = 0;
  while (start <= rest.size()) {
    auto end = rest.find('/', start);
    auto piece = rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!piece.empty()) out.emplace_back(piece);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace bm::agent
