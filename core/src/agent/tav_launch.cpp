/*
 * Builds the environment variables that set how far a tav run may go, and writes the two guard
 * files that some of them name. The approval word and the optional main checkout lead to read
 * only, full write, or write with guard files. The guard files are written before any variable
 * grants write access, so a failed write still ends in read only. Nothing is kept between calls:
 * the results are the returned list, the files and the log.
 */
#include "agent/tav_launch.h"

#include <fmt/format.h>

#include <fstream>
#include <optional>

#include "agent/codex_hooks.h"
#include "git/guard_hooks.h"
#include "system/json.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::agent {
namespace fs = std::filesystem;

namespace {

std::string path_text(const fs::path& path) { return system::utf8_lossy(system::strip_verbatim_prefix(path).string()); }

void log(const std::string& line) { system::log_line("tav", line); }

// The whole file, created or truncated in place.
bool write_whole(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing before the state check pushes buffered bytes out, so a write that fails late, as on a
  // full disk, still returns false. The old content is gone by then, as opening truncates the
  // file.
  out.close();
  return static_cast<bool>(out);
}

// True only when both files were written; a failure at the second leaves the first in place.
bool write_guard_files(const fs::path& folder, const fs::path& companion, const fs::path& main) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error || !fs::is_directory(folder, error)) return false;
  if (!write_whole(folder / "tav-claude-guard.json", git::claude_guard_settings(companion, main))) return false;
  Json overrides = Json::array();
  for (auto& value : codex_hook_overrides(std::nullopt, CodexGuard{companion, main})) overrides.push_back(value);
  return write_whole(folder / "tav-codex-guard.json", system::json_text(overrides));
}

}  // namespace

std::vector<std::pair<std::string, std::string>> tav_launch_env(const fs::path& workspace,
                                                                const std::optional<fs::path>& mcp_config,
                                                                std::string_view approval,
                                                                const std::optional<fs::path>& main_checkout,
                                                                const std::optional<fs::path>& companion,
                                                                const std::optional<fs::path>& guard_folder) {
  std::vector<std::pair<std::string, std::string>> env;
  const std::string where = path_text(workspace);
  env.emplace_back("TAV_WORKSPACE", where);
  bool mcp = false;
  // "ask" wins over a given configuration: the path is then not passed on and the list is
  // TAV_WORKSPACE, TAV_DEFAULT_MCP=0, TAV_WRITE=0, TAV_ALLOW_CHECKS=0.
  if (approval == "ask") {
    env.emplace_back("TAV_DEFAULT_MCP", "0");
  } else if (mcp_config) {
    env.emplace_back("TAV_MCP_CONFIG", path_text(*mcp_config));
    env.emplace_back("BRINDLEMOR_MCP_CONFIG", path_text(*mcp_config));
    mcp = true;
  }
  auto read_only = [&] {
    env.emplace_back("TAV_WRITE", "0");
    env.emplace_back("TAV_ALLOW_CHECKS", "0");
  };
  // Write access needs the exact word "all"; an empty or unknown word ends here too.
  if (approval != "all") {
    read_only();
    log(fmt::format("tav in {}: read-only mode (approval={}), mcp_config={}", where, approval, mcp));
    return env;
  }
  if (!main_checkout) {
    env.emplace_back("TAV_WRITE", "1");
    env.emplace_back("TAV_ALLOW_CHECKS", "1");
    log(fmt::format("tav in unguarded {}: full read/write, claim checks, and mcp_config={}", where, mcp));
    return env;
  }
  const std::string main = path_text(*main_checkout);
  // Without its guard files tav may not write at all, rather than write unguarded.
  if (!companion || !guard_folder || !write_guard_files(*guard_folder, *companion, *main_checkout)) {
    read_only();
    log(fmt::format("tav in guarded {}: could not write guard hook files; falling back to TAV_WRITE=0", main));
    return env;
  }
  env.emplace_back("TAV_WRITE", "1");
  env.emplace_back("TAV_WORKTREE", "0");
  env.emplace_back("TAV_ALLOW_CHECKS", "0");
  // The two file names must match those in write_guard_files, which has already created both at
  // this point.
  env.emplace_back("TAV_CLAUDE_SETTINGS", path_text(*guard_folder) + "/tav-claude-guard.json");
  env.emplace_back("TAV_CODEX_HOOKS", path_text(*guard_folder) + "/tav-codex-guard.json");
  env.emplace_back("TAV_MAIN_GUARD", main);
  log(fmt::format("tav in guarded {}: tools/MCP active with guard-edit hooks (TAV_WORKTREE=0, TAV_ALLOW_CHECKS=0)",
                  main));
  return env;
}

}  // namespace bm::agent
