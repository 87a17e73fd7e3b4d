/*
 * Creates a git worktree for a branch and readies it for use. create_worktree checks the project
 * and the branch name, derives a folder under the worktrees root, lets git add the worktree there,
 * then registers the folder for the agents and copies the ignored env files over. safe_file_name
 * turns the branch into a folder name, and exclude_worktrees_folder keeps a container inside the
 * project out of git's listings. Refusals come back as text in the UI's language, while failed env
 * copies are only logged.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <sstream>

#include "agent/trust_stores.h"
#include "git/output.h"
#include "git/protected.h"
#include "git/ref_keys.h"
#include "git/runner.h"
#include "project/project_ops.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::project {
namespace fs = std::filesystem;
namespace {

std::string say(const char* english, const char* korean) { return system::ui_is_korean() ? korean : english; }

std::string path_text(const fs::path& path) { return system::utf8_lossy(system::strip_verbatim_prefix(path).native()); }

// Falls back to the path as given when it can't be resolved, for instance because it doesn't exist
// yet.
fs::path canonical_or_same(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  return ec ? path : resolved;
}

// A path with a slash at its end has an empty filename, and such a name can't serve as a folder of
// its own.
bool is_ordinary_name(const fs::path& name) { return !name.empty() && name != "." && name != ".." && name != "/"; }

// The work branch made at the project's HEAD when it is missing.
bool ensure_work_branch(const fs::path& project, const std::string& work_branch) {
  if (git::local_branch_exists(project, work_branch)) return true;
  return git::run_git_logged({"branch", "--no-track", work_branch}, project, "work-branch").ok;
}

}  // namespace

// Makes one usable file name out of free text, or nothing when no characters are left. Leading
// dots go, so the result is never hidden, "." or "..". The steps build on each other: the device
// test needs the dots gone, and the length cut comes last because the "_" prefix adds a byte.
std::optional<std::string> safe_file_name(std::string_view text) {
  std::string out;
  // Read as unsigned so that the bytes of multi-byte UTF-8 characters don't count as below 32.
  for (unsigned char c : system::trim(text)) {
    bool bad =
        c < 32 || c == 127 || std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos;
    out.push_back(bad ? '-' : static_cast<char>(c));
  }
  // For a text of dots alone the search gives npos, and the erase then empties the string.
  out.erase(0, out.find_first_not_of('.'));
  while (!out.empty() && (out.back() == '.' || out.back() == ' ' || out.back() == '\t')) out.pop_back();
  // Windows reserves device names with an extension too, so the part before the first dot counts:
  // "con.txt" becomes "_con.txt", while "console" stays.
  std::string stem = system::to_lower_ascii(out.substr(0, out.find('.')));
  static constexpr std::array<std::string_view, 4> kDevices = {"con", "prn", "aux", "nul"};
  bool device =
      std::find(kDevices.begin(), kDevices.end(), stem) != kDevices.end() ||
      (stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' && stem[3] <= '9');
  if (device) out.insert(0, "_");
  // The limit is in bytes, and the cut falls between characters so that the name stays valid
  // UTF-8.
  if (out.size() > 240) {
    out = std::string(system::utf8_prefix(out, 240));
    while (!out.empty() && out.back() == ' ') out.pop_back();
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Brings untracked, ignored env files along, since git checks out tracked files only. A file
// already in the worktree is kept, and a failed copy is logged without stopping the others.
void copy_env_files(const fs::path& project_folder, const fs::path& worktree) {
  auto listed = git::run_git(
      {"ls-files", "--others", "--ignored", "--exclude-standard", "-z", "--", ".env", ".env.*", "**/.env", "**/.env.*"},
      project_folder);
  if (!listed.ok) return;
  std::string_view rest = listed.stdout_text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\0');
    std::string relative(rest.substr(0, end));
    // With -z the names end in NUL and come unquoted, so spaces and newlines in them survive. A
    // last name without a NUL ends the loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (relative.empty()) continue;
    fs::path target = worktree / relative;
    std::error_code ec;
    if (fs::exists(target, ec)) continue;
    fs::create_directories(target.parent_path(), ec);
    if (!ec) fs::copy_file(project_folder / relative, target, ec);
    if (ec)
      system::log_line(
          "worktree", fmt::format("could not copy env file {} to {}: {}", relative, path_text(worktree), ec.message()));
  }
}

// Adds the container's top folder to the repository's own exclude file, which isn't committed.
// With the project at /p/app and the container at /p/app/trees/app, the relative path is
// "trees/app" and the pattern "/trees/". A container outside the project starts with ".." and
// needs no entry.
void exclude_worktrees_folder(const fs::path& project_folder, const fs::path& container) {
  fs::path project = system::strip_verbatim_prefix(canonical_or_same(project_folder));
  fs::path inner = system::strip_verbatim_prefix(canonical_or_same(container));
  auto relative = inner.lexically_relative(project);
  if (relative.empty() || *relative.begin() == "..") return;
  std::string first = relative.begin()->string();
  if (first.empty() || first == ".") return;

  auto common = git::run_git({"rev-parse", "--git-common-dir"}, project_folder);
  if (!common.ok) return;
  std::string first_line = common.stdout_text.substr(0, common.stdout_text.find('\n'));
  if (first_line.empty()) return;
  // Git may answer with a path relative to the folder it ran in, such as ".git".
  fs::path common_dir = fs::path(first_line).is_absolute() ? fs::path(first_line) : project_folder / first_line;

  std::string pattern = "/" + first + "/";
  fs::path exclude = common_dir / "info" / "exclude";
  std::string old = system::posix::read_file(exclude).value_or("");
  std::istringstream lines(old);
  for (std::string line; std::getline(lines, line);)
    if (system::trim(line) == pattern) return;
  std::error_code ec;
  fs::create_directories(exclude.parent_path(), ec);
  std::string text = old;
  // Without this the pattern would be glued to an unfinished last line and change its meaning.
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += pattern + "\n";
  std::ofstream out(exclude, std::ios::binary | std::ios::trunc);
  out << text;
}

[[nodiscard]] std::expected<std::string, std::string> create_worktree(const fs::path& hub_folder, std::string_view raw_branch,
                                                        const std::optional<std::string>& raw_base,
                                                        const WorkBranchSteps& work_steps) {
  auto folder = hub::read_folder_json(hub_folder);
  if (!folder)
    return std::unexpected(say("The project folder could not be found.", "프로젝트 폴더를 찾지 못했습니다."));
  fs::path project(folder->path);
  std::error_code ec;
  if (!fs::is_directory(project, ec) || !git::run_git({"rev-parse", "--git-dir"}, project).ok)
    return std::unexpected(say("This project is not a git repository.", "git 저장소가 아닙니다."));

  std::string branch(system::trim(raw_branch));
  if (branch.empty() || !git::run_git({"check-ref-format", "--branch", branch}, project).ok)
    return std::unexpected(say("Enter a valid branch name.", "올바른 브랜치 이름을 입력해 주세요."));

  fs::path repo_name = project.filename();
  std::string repo_folder = is_ordinary_name(repo_name) ? system::utf8_lossy(repo_name.native()) : "repo";
  fs::path container = system::worktrees_root(data_folder_of_hub(hub_folder)) / repo_folder;
  // "feature/login" and "feature-login" both give the folder "feature-login", so the second one
  // meets the refusal below.
  std::string flat = branch;
  std::replace(flat.begin(), flat.end(), '/', '-');
  std::replace(flat.begin(), flat.end(), '\\', '-');
  fs::path worktree = container / safe_file_name(flat).value_or("worktree");

  // symlink_status doesn't follow links, so a dangling link also counts as taken.
  if (fs::exists(fs::symlink_status(worktree, ec)))
    return std::unexpected(
        say("A worktree folder with that name already exists", "이미 같은 이름의 워크트리 폴더가 있습니다") + ": " +
        path_text(worktree));
  fs::create_directories(container, ec);
  if (ec) return std::unexpected(ec.message());
  // Runs once the container exists, because only then can its path be resolved and compared with
  // the project's real path.
  exclude_worktrees_folder(project, container);

  std::string target = git::plain_path_string(worktree);
  git::GitOutput added;
  // An existing branch is checked out as it is, and the requested base plays no part.
  if (git::local_branch_exists(project, branch)) {
    added = git::run_git_logged({"worktree", "add", target, branch}, project, "worktree");
  } else {
    std::string base(system::trim(raw_base.value_or("")));
    if (base.empty()) base = "HEAD";
    const bool on_work_branch = base != "HEAD" && base == git::project_work_branch(project);
    if (base != "HEAD" && !git::local_branch_exists(project, base)) {
      if (on_work_branch) {
        // The caller's step takes the place of ensure_work_branch when one is given.
        bool made = work_steps.make ? work_steps.make(project, base) : ensure_work_branch(project, base);
        if (!made) return std::unexpected(say("Could not create the base branch.", "시작 브랜치를 만들지 못했습니다."));
      } else {
        // A base that isn't a local branch yet is made at the project's HEAD. It stays even if
        // adding the worktree fails later.
        auto made = git::run_git_logged({"branch", "--no-track", base}, project, "worktree");
        if (!made.ok)
          return std::unexpected(say("Could not create the base branch.", "시작 브랜치를 만들지 못했습니다.") + "\n" +
                                 made.stderr_text);
      }
    }
    // Has to come before the worktree is added, since the new branch starts at whatever commit the
    // base has then.
    if (on_work_branch && work_steps.refresh) {
      if (auto refreshed = work_steps.refresh(project, base); !refreshed) return std::unexpected(refreshed.error());
    }
    added = git::run_git_logged({"worktree", "add", "--no-track", "-b", branch, target, base}, project, "worktree");
  }
  if (!added.ok) {
    fs::remove(worktree, ec);  // only an empty folder goes
    return std::unexpected(say("The worktree could not be created.", "워크트리를 만들지 못했습니다.") + "\n" +
                           added.stderr_text);
  }

  // Resolved only now that the folder exists, so that the agents, the env copy, the log and the
  // caller get the same path.
  std::string result = path_text(canonical_or_same(worktree));
  agent::trust_folder_for_agents(data_folder_of_hub(hub_folder), {fs::path(result)});
  copy_env_files(project, result);
  system::log_line("worktree",
                   fmt::format("created worktree {} on branch '{}' in {}", result, branch, path_text(project)));
  return result;
}

}  // namespace bm::project
