/*
 * Reads, plans and writes folders of git hook scripts. HooksFolderMap is the form they share:
 * add_forwarding_scripts fills one with scripts that run a project's hooks, rewrite_hooks_folder
 * puts one on disk through write_hook_file, and read_hooks_folder reads a folder back so that it
 * can be compared with a plan. resolve_project_hooks_dir asks git's configuration which folder to
 * forward to.
 */
#include "git/hook_files.h"

#include <optional>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "git/output.h"
#include "git/path_forms.h"
#include "git/runner.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::git {
namespace {

std::string slashes(std::string text) {
  for (auto& c : text)
    if (c == '\\') c = '/';
  return text;
}

// Takes "/x", "C:/x" and "C:\x" as absolute; "C:x" is not.
bool is_absolute_text(std::string_view v) {
  if (v.starts_with("/")) return true;
  return v.size() >= 3 && std::isalpha(static_cast<unsigned char>(v[0])) && v[1] == ':' &&
         (v[2] == '/' || v[2] == '\\');
}

std::string hook_path_text(const std::filesystem::path& path) { return path.string() + ".hook"; }

}  // namespace

std::string resolve_project_hooks_dir(const std::filesystem::path& worktree, std::string_view common_git_dir,
                                      std::string_view own_folder_name) {
  auto out = run_git({"config", "--show-scope", "--get-all", "core.hooksPath"}, worktree);
  std::vector<std::string> lines = system::lines_of(out.stdout_text);
  const std::string own_ending = "/" + std::string(own_folder_name);
  // git prints values from the lowest to the highest precedence, so the walk starts at the end to
  // meet the one in effect first.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    size_t tab = it->find('\t');
    if (tab == std::string::npos || tab + 1 >= it->size()) continue;
    std::string scope = it->substr(0, tab);
    std::string value = it->substr(tab + 1);
    // Passing over our own folder reveals the setting beneath it; returning it would make our
    // hooks forward to themselves.
    if (scope == "worktree" && slashes(value).ends_with(own_ending)) continue;
    // --get-all prints the value unexpanded, so "~/hooks" has to become the home folder plus
    // "/hooks" here.
    if (value.starts_with("~/") || value.starts_with("~\\")) {
      value = slashes(plain_path_string(system::home_dir())) + "/" + slashes(value.substr(2));
    }
    if (is_absolute_text(value)) return lexical_path_text(value);
    // A relative value such as "tools/hooks" is joined to the checkout's top folder, not to our
    // own current folder.
    auto top = first_line(run_git({"rev-parse", "--show-toplevel"}, worktree));
    return lexical_path_text(top + "/" + value);
  }
  return std::string(common_git_dir) + "/hooks";
}

[[nodiscard]] std::expected<void, std::string> write_hook_file(std::string_view text, const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(hook_path_text(path), ec);
  if (auto current = system::posix::read_file(path); current && *current == kChainingWrapper) {
    // remove gives false without an error when the file is already gone, so only a real failure
    // stops the write.
    if (!std::filesystem::remove(path, ec) && ec) return std::unexpected(ec.message());
  }
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(std::string(std::strerror(errno)));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing before the check flushes the buffer, so a full disk is reported here and not lost.
    out.close();
    if (!out) return std::unexpected(std::string(std::strerror(errno)));
  }
  // A stream creates files without execute bits, and git does not run a hook that lacks them.
  if (::chmod(path.c_str(), 0755) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

std::optional<std::string> read_hook_text(const std::filesystem::path& path) {
  auto text = system::posix::read_file(path);
  // A wrapper whose kept text cannot be read gives none, not the wrapper's own text.
  if (text && *text == kChainingWrapper) text = system::posix::read_file(hook_path_text(path));
  if (!text) return std::nullopt;
  return std::move(*text);
}

bool is_executable_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

std::optional<HooksFolderMap> read_hooks_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  HooksFolderMap map;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = text_from_bytes(it->path().filename().string());
    // "pre-commit.hook" beside a readable "pre-commit" is kept text, not an entry of its own. The
    // size check leaves a file named just ".hook" in the map.
    if (name.size() > 5 && name.ends_with(".hook") &&
        read_hook_text(folder / name.substr(0, name.size() - 5)).has_value())
      continue;
    // An entry that is not executable still gets its name in the map, so a lost execute bit makes
    // the folder differ from the plan.
    if (is_executable_file(it->path()))
      map[name] = read_hook_text(it->path()).value_or("");
    else
      map[name] = "";
  }
  return map;
}

// The text it's becomes 'it'\''s': the string closes, an escaped quote follows, and a new string
// opens.
std::string shell_quote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  quoted += "'";
  return quoted;
}

std::string forwarding_hook_script(std::string_view hook_path) {
  return "#!/bin/sh\nexec " + shell_quote(hook_path) + " \"$@\"\n";
}

void add_forwarding_scripts(HooksFolderMap& plan, std::string_view project_hooks_dir,
                            std::initializer_list<std::string_view> skipped) {
  if (project_hooks_dir.empty()) return;
  std::error_code ec;
  std::filesystem::directory_iterator it(std::filesystem::path(project_hooks_dir), ec);
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = text_from_bytes(it->path().filename().string());
    // Leaves out names such as "pre-commit.sample" and "pre-commit.hook", which git does not run.
    bool skip = name.find('.') != std::string::npos;
    for (auto s : skipped) skip = skip || name == s;
    if (skip || !is_executable_file(it->path())) continue;
    plan[name] = forwarding_hook_script(std::string(project_hooks_dir) + "/" + name);
  }
}

[[nodiscard]] std::expected<void, std::string> rewrite_hooks_folder(const std::filesystem::path& folder,
                                                      const HooksFolderMap& files) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  ec.clear();
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  // The first file that fails ends the work, with the files before it already written.
  for (const auto& [name, text] : files)
    if (auto written = write_hook_file(text, folder / name); !written) return written;
  return {};
}

}  // namespace bm::git
