#include "agent/trust_stores.h"

#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>

#include "agent/mcp_config.h"
#include "git/output.h"
#include "git/runner.h"
#include "system/atomic_file.h"
#include "system/json.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::agent {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTrustEngines[] = {"claude", "codex", "antigravity", "grok"};

// One lock for all four writers: two threads trusting folders at once must not lose
// each other's entries.
std::mutex& store_lock() {
  static std::mutex lock;
  return lock;
}

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// Trailing separators cut, never below one character, nor below "c:/".
void cut_trailing_separators(std::string& text) {
  std::size_t floor = text.size() >= 3 && text[1] == ':' ? 3 : 1;
  while (text.size() > floor && (text.back() == '/' || text.back() == '\\')) text.pop_back();
}

}  // namespace

std::string normalize_path_text(const fs::path& path) {
  std::string text = system::utf8_lossy(system::strip_verbatim_prefix(path).native());
  bool drive = text.size() >= 2 && text[1] == ':' &&
               ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'));
  if (drive) {
    for (char& c : text) {
      if (c == '\\') c = '/';
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
  }
  cut_trailing_separators(text);
  return text;
}

bool has_parent_segment(std::string_view text) {
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('/', at);
    if (end == std::string_view::npos) end = text.size();
    if (text.substr(at, end - at) == "..") return true;
    at = end + 1;
  }
  return false;
}

// The real path of the longest existing leading part, the rest appended as it stood.
fs::path canonical_path(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (!ec) return system::strip_verbatim_prefix(resolved);
  std::vector<fs::path> tail;
  fs::path current = path;
  while (current.has_relative_path()) {
    fs::path name = current.filename();
    if (name.empty() || name == "." || name == "..") return system::strip_verbatim_prefix(path);
    tail.push_back(name);
    current = current.parent_path();
    resolved = fs::canonical(current, ec);
    if (!ec) {
      for (auto it = tail.rbegin(); it != tail.rend(); ++it) resolved /= *it;
      return system::strip_verbatim_prefix(resolved);
    }
  }
  return system::strip_verbatim_prefix(path);
}

namespace {

// Whether `home`'s components begin with all of `path`'s: the path is home or above it.
bool is_home_or_above(const fs::path& path, const fs::path& home) {
  auto p = path.begin();
  for (auto h = home.begin(); p != path.end(); ++p, ++h) {
    if (h == home.end() || *p != *h) return false;
  }
  return true;
}

}  // namespace

bool is_trustable_folder(const fs::path& path) {
  std::string text = normalize_path_text(path);
  if (text.empty() || text.front() != '/') return false;
  fs::path cleaned(text);
  if (!cleaned.has_filename() && cleaned.relative_path().empty()) return false;
  fs::path home = system::home_dir();
  std::error_code ec;
  fs::path real_home = fs::canonical(home, ec);
  for (const fs::path& form : {home, ec ? home : real_home}) {
    fs::path normalized(normalize_path_text(form));
    if (normalized.native() == text || is_home_or_above(cleaned, normalized)) return false;
  }
  return true;
}

namespace {

std::string joined(const std::vector<std::string>& folders) {
  std::string out;
  for (const auto& folder : folders) out += (out.empty() ? "" : ", ") + folder;
  return out;
}

int next_temp_counter() {
  static std::atomic<int> counter{0};
  return counter.fetch_add(1);
}

}  // namespace

// Private stores stay private; a shared store (Codex's) keeps the mode it had.
std::expected<void, std::string> write_trust_store(const fs::path& path, std::string_view bytes, bool is_private) {
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
  }
  struct stat info {};
  bool exists = ::stat(path.c_str(), &info) == 0;
  system::AtomicWrite how;
  how.private_folder = false;
  if (is_private && (!exists || (info.st_mode & 077) == 0)) {
    how.mode = 0600;
  } else {
    how.mode = exists ? (info.st_mode & 07777) : 0644;
    std::string name = path.has_filename() ? path.filename().string() : "settings";
    how.temp = path.parent_path() /
               fmt::format(".{}.brindlemor-tmp-{}-{}", name, ::getpid(), next_temp_counter());
  }
  if (auto written = system::write_file_atomic(path, bytes, how); !written) return std::unexpected(written.error().text());
  // The umask must not narrow a mode the file already had; a failure here is harmless.
  if (exists) (void)::chmod(path.c_str(), info.st_mode & 07777);
  return {};
}

namespace {

// The text of a store; "" for a missing one, nothing for one that cannot be read.
std::optional<std::string> read_store(const fs::path& store) {
  auto bytes = system::posix::read_file(store);
  if (bytes) return std::move(*bytes);
  if (bytes.error().kind == system::IoError::Kind::os && bytes.error().os_error == ENOENT) return std::string();
  return std::nullopt;
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::string_view trimmed(const std::string& line) { return system::trim(line); }

// Whether a Grok "trusted = ..." line already says true, quoted or not.
bool grok_line_trusts(std::string_view line) {
  line = system::trim(line);
  line.remove_prefix(std::string_view("trusted").size());
  line = system::trim(line);
  if (!line.starts_with('=')) return false;
  line = system::trim(line.substr(1));
  while (!line.empty() && (line.front() == '"' || line.front() == '\'')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == '"' || line.back() == '\'')) line.remove_suffix(1);
  return line == "true";
}

// Codex and Grok keep one table per folder, edited line by line so that everything
// else in the file stays as the user wrote it.
int trust_toml_store(const std::vector<std::string>& folders, const fs::path& store, bool grok) {
  std::lock_guard guard(store_lock());
  std::string_view tool = grok ? "Grok" : "Codex";
  auto text = read_store(store);
  if (!text || !system::is_valid_utf8(*text)) return 0;
  if (grok && text->find('\0') != std::string::npos) {
    system::log_line("trust", fmt::format("Grok trust store at {} is not text; left as it is", store.string()));
    return 0;
  }
  std::vector<std::string> lines = split_lines(*text);
  std::string seconds = std::to_string(std::max<long long>(
      0, std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count()));
  std::string_view table = grok ? "folders." : "projects.";
  std::vector<std::string> changed;
  for (const auto& folder : folders) {
    std::string basic = fmt::format("[{}{}]", table, toml_quote(folder));
    std::string literal = fmt::format("[{}'{}']", table, folder);
    std::size_t header = 0;
    while (header < lines.size() && trimmed(lines[header]) != basic && trimmed(lines[header]) != literal) ++header;
    if (header == lines.size()) {
      if (!lines.empty() && !trimmed(lines.back()).empty()) lines.emplace_back();
      lines.push_back(basic);
      if (grok) {
        lines.emplace_back("trusted = true");
        lines.push_back("decided_at = " + seconds);
      } else {
        lines.emplace_back("trust_level = \"trusted\"");
      }
      changed.push_back(folder);
      continue;
    }
    auto section_end = [&] {
      std::size_t end = header + 1;
      while (end < lines.size() && !trimmed(lines[end]).starts_with('[')) ++end;
      return end;
    };
    auto find_in_section = [&](std::string_view key) {
      std::size_t end = section_end();
      for (std::size_t at = header + 1; at < end; ++at)
        if (trimmed(lines[at]).starts_with(key)) return at;
      return std::string::npos;
    };
    if (!grok) {
      std::size_t at = find_in_section("trust_level");
      if (at != std::string::npos && lines[at].find("\"trusted\"") != std::string::npos) continue;
      if (at != std::string::npos) lines[at] = "trust_level = \"trusted\"";
      else lines.insert(lines.begin() + static_cast<long>(header) + 1, "trust_level = \"trusted\"");
      changed.push_back(folder);
      continue;
    }
    std::size_t at = find_in_section("trusted");
    if (at != std::string::npos && grok_line_trusts(lines[at])) continue;
    if (at != std::string::npos) {
      lines[at] = "trusted = true";
    } else {
      at = header + 1;
      lines.insert(lines.begin() + static_cast<long>(at), "trusted = true");
    }
    if (std::size_t decided = find_in_section("decided_at"); decided != std::string::npos)
      lines[decided] = "decided_at = " + seconds;
    else
      lines.insert(lines.begin() + static_cast<long>(at) + 1, "decided_at = " + seconds);
    changed.push_back(folder);
  }
  if (changed.empty()) return 0;
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  if (auto written = write_trust_store(store, out, grok); !written) {
    system::log_line("trust", grok ? fmt::format("could not write Grok trust store at {}: {}", store.string(), written.error())
                                   : fmt::format("could not write Codex settings at {}: {}", store.string(), written.error()));
    return 0;
  }
  system::log_line("trust", fmt::format("{} now trusts {}", tool, joined(changed)));
  return static_cast<int>(changed.size());
}

Json new_claude_project() {
  Json entry = Json::object();
  entry["allowedTools"] = Json::array();
  entry["mcpContextUris"] = Json::array();
  entry["mcpServers"] = Json::object();
  entry["enabledMcpjsonServers"] = Json::array();
  entry["disabledMcpjsonServers"] = Json::array();
  entry["hasTrustDialogAccepted"] = true;
  entry["hasClaudeMdExternalIncludesApproved"] = false;
  entry["hasClaudeMdExternalIncludesWarningShown"] = false;
  return entry;
}

// Claude Code and Antigravity keep JSON objects; keys the tools wrote stay in place.
int trust_json_store(const std::vector<std::string>& folders, const fs::path& store, bool claude) {
  std::lock_guard guard(store_lock());
  std::string_view tool = claude ? "Claude" : "Antigravity";
  auto text = read_store(store);
  if (!text) return 0;
  Json settings = Json::object();
  if (!text->empty()) {
    auto parsed = parse_json(*text);
    if (!parsed || !parsed->is_object()) {
      system::log_line("trust", fmt::format("{} settings at {} are not a JSON object; left as they are", tool,
                                            store.string()));
      return 0;
    }
    settings = std::move(*parsed);
  }
  std::vector<std::string> changed;
  if (claude) {
    if (!settings.contains("projects") || !settings["projects"].is_object()) settings["projects"] = Json::object();
    Json& projects = settings["projects"];
    for (const auto& folder : folders) {
      auto it = projects.find(folder);
      if (it != projects.end() && it->is_object()) {
        auto accepted = it->find("hasTrustDialogAccepted");
        if (accepted != it->end() && accepted->is_boolean() && accepted->get<bool>()) continue;
        (*it)["hasTrustDialogAccepted"] = true;
      } else {
        projects[folder] = new_claude_project();
      }
      changed.push_back(folder);
    }
  } else {
    std::vector<std::string> list;
    if (auto it = settings.find("trustedWorkspaces"); it != settings.end() && it->is_array())
      for (const auto& item : *it)
        if (item.is_string()) list.push_back(item.get<std::string>());
    for (const auto& folder : folders) {
      if (std::find(list.begin(), list.end(), folder) != list.end()) continue;
      list.push_back(folder);
      changed.push_back(folder);
    }
    if (!changed.empty()) settings["trustedWorkspaces"] = list;
  }
  if (changed.empty()) return 0;
  std::string out;
  try {
    out = settings.dump(2) + "\n";
  } catch (const std::exception&) {
    return 0;
  }
  if (auto written = write_trust_store(store, out, true); !written) {
    system::log_line("trust", fmt::format("could not write {} settings at {}: {}", tool, store.string(), written.error()));
    return 0;
  }
  system::log_line("trust", fmt::format("{} now trusts {}", tool, joined(changed)));
  return static_cast<int>(changed.size());
}

int write_normalized(std::string_view engine, const std::vector<std::string>& folders, const fs::path& store) {
  if (folders.empty()) return 0;
  if (engine == "claude") return trust_claude_projects(folders, store);
  if (engine == "antigravity") return trust_antigravity_workspaces(folders, store);
  if (engine == "codex") return trust_codex_projects(folders, store);
  if (engine == "grok") return trust_grok_folders(folders, store);
  return 0;
}

// Only the user's own data folder may touch the stores in the user's home.
bool is_default_data_folder(const fs::path& data) {
  return !env_value("BRINDLEMOR_HOME") && system::same_path(data, system::default_data_dir());
}

}  // namespace

int trust_claude_projects(const std::vector<std::string>& folders, const fs::path& store) {
  return trust_json_store(folders, store, true);
}
int trust_antigravity_workspaces(const std::vector<std::string>& folders, const fs::path& store) {
  return trust_json_store(folders, store, false);
}
int trust_codex_projects(const std::vector<std::string>& folders, const fs::path& store) {
  return trust_toml_store(folders, store, false);
}
int trust_grok_folders(const std::vector<std::string>& folders, const fs::path& store) {
  return trust_toml_store(folders, store, true);
}

TrustStores default_agent_trust_stores() {
  fs::path home = system::home_dir();
  auto folder = [&](const char* variable, const fs::path& fallback) {
    auto value = env_value(variable);
    return value ? fs::path(*value) : fallback;
  };
  return TrustStores{
      folder("CLAUDE_CONFIG_DIR", home) / ".claude.json",
      folder("CODEX_HOME", home / ".codex") / "config.toml",
      folder("ANTIGRAVITY_APP_DATA_DIR", home / ".gemini" / "antigravity-cli") / "settings.json",
      folder("GROK_HOME", home / ".grok") / "trusted_folders.toml",
  };
}

std::optional<fs::path> agent_trust_store_in(std::string_view engine, const std::optional<fs::path>& folder) {
  TrustStores defaults = default_agent_trust_stores();
  bool given = folder && !system::trim(folder->native()).empty();
  auto pick = [&](std::string_view file, const fs::path& fallback) {
    return given ? fs::path(std::string(system::trim(folder->native()))) / file : fallback;
  };
  if (engine == "claude") return pick(".claude.json", defaults.claude);
  if (engine == "codex") return pick("config.toml", defaults.codex);
  if (engine == "antigravity") return pick("settings.json", defaults.antigravity);
  if (engine == "grok") return pick("trusted_folders.toml", defaults.grok);
  return std::nullopt;
}

std::vector<std::string> trustable_folders(const std::vector<fs::path>& folders) {
  std::set<std::string> found;
  auto add = [&](const fs::path& path) {
    if (!is_trustable_folder(path)) return;
    std::string text = system::utf8_lossy(path.native());
    cut_trailing_separators(text);
    found.insert(std::move(text));
  };
  for (const auto& folder : folders) {
    fs::path given = system::strip_verbatim_prefix(folder);
    add(given);
    add(canonical_path(given));
  }
  return {found.begin(), found.end()};
}

bool path_is_inside(const fs::path& path, const fs::path& base) {
  std::string given = normalize_path_text(path);
  if (given.empty() || has_parent_segment(given)) return false;
  std::string inner = normalize_path_text(canonical_path(path));
  std::string outer = normalize_path_text(canonical_path(base));
  if (inner.empty() || outer.empty() || has_parent_segment(inner)) return false;
  if (inner == outer) return true;
  if (!outer.ends_with('/')) outer += '/';
  return inner.starts_with(outer);
}

int trust_in_engine_store(std::string_view engine, const std::vector<fs::path>& folders, const fs::path& store) {
  return write_normalized(engine, trustable_folders(folders), store);
}

int trust_folder_for_agents(const fs::path& data, const std::vector<fs::path>& folders) {
  std::vector<std::string> list = trustable_folders(folders);
  if (list.empty()) return 0;
  int count = 0;
  if (is_default_data_folder(data)) count += trust_default_stores(folders, default_agent_trust_stores());
  for (std::string_view engine : kTrustEngines) {
    fs::path accounts_file = data / fmt::format("{}-accounts.json", engine);
    auto text = system::posix::read_file(accounts_file);
    if (!text) continue;
    auto parsed = parse_json(*text);
    if (!parsed || !parsed->is_object()) continue;
    auto accounts = parsed->find("accounts");
    if (accounts == parsed->end() || !accounts->is_array()) continue;
    for (const auto& account : *accounts) {
      if (!account.is_object() || !account.contains("dir") || !account["dir"].is_string()) continue;
      fs::path dir(account["dir"].get<std::string>());
      if (system::trim(dir.native()).empty() || !path_is_inside(dir, data)) continue;
      if (auto store = agent_trust_store_in(engine, dir)) count += write_normalized(engine, list, *store);
    }
  }
  return count;
}

int trust_default_stores(const std::vector<fs::path>& folders, const TrustStores& stores) {
  std::vector<std::string> list = trustable_folders(folders);
  if (list.empty()) return 0;
  return trust_claude_projects(list, stores.claude) + trust_codex_projects(list, stores.codex) +
         trust_antigravity_workspaces(list, stores.antigravity) + trust_grok_folders(list, stores.grok);
}

int trust_for_session_account(const fs::path& data, std::string_view engine, const std::optional<fs::path>& account,
                              const std::vector<fs::path>& folders) {
  std::optional<fs::path> folder;
  if (account) {
    std::string trimmed_dir(system::trim(account->native()));
    if (!trimmed_dir.empty() && path_is_inside(trimmed_dir, data)) folder = fs::path(trimmed_dir);
  }
  // An account folder outside the data folder is not ours to write. Without one the
  // session's tool reads its own default store, whatever data folder started it: a
  // folder left out of it would stop the session at the tool's trust menu.
  if (account && !system::trim(account->native()).empty() && !folder) return 0;
  auto store = agent_trust_store_in(engine, folder);
  if (!store) return 0;
  return trust_in_engine_store(engine, folders, *store);
}

int trust_project_folders(const fs::path& data, std::string_view engine, const std::optional<fs::path>& account,
                          const fs::path& folder) {
  std::vector<fs::path> list{folder};
  if (git::GitOutput top = git::run_git({"rev-parse", "--show-toplevel"}, folder); top.ok) {
    if (std::string line = git::first_line(top); !line.empty()) list.emplace_back(line);
  }
  // The first worktree git lists is the repository's main one.
  if (git::GitOutput worktrees = git::run_git({"worktree", "list", "--porcelain"}, folder); worktrees.ok) {
    std::string_view text = worktrees.stdout_text;
    while (!text.empty()) {
      std::size_t end = text.find('\n');
      std::string_view line = text.substr(0, end);
      if (line.starts_with("worktree ")) {
        if (auto path = system::trim(line.substr(9)); !path.empty()) list.emplace_back(std::string(path));
        break;
      }
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
    }
  }
  int count = trust_folder_for_agents(data, list);
  if (!engine.empty() && engine != "shell") count += trust_for_session_account(data, engine, account, list);
  return count;
}

}  // namespace bm::agent
