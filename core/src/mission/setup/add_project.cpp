#include "mission/setup/add_project.h"

#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "agent/trust_stores.h"
#include "git/protected.h"
#include "git/ref_keys.h"
#include "git/runner.h"
#include "git/worktree_list.h"
#include "hub/hub_folders.h"
#include "mission/hub_context.h"
#include "mission/launch/create_mission.h"
#include "project/project_ops.h"
#include "project/sidebar_layout.h"
#include "project/repository_init.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"
#include "system/text_scan.h"

namespace bm::mission {
namespace {

std::mutex g_defaults_mutex;
ProjectDefaultsHook g_defaults_hook;

ProjectDefaultsHook project_defaults_hook() {
  std::lock_guard lock(g_defaults_mutex);
  return g_defaults_hook;
}

}  // namespace

void set_project_defaults_hook(ProjectDefaultsHook hook) {
  std::lock_guard lock(g_defaults_mutex);
  g_defaults_hook = std::move(hook);
}
namespace fs = std::filesystem;
namespace {

std::string path_text(const fs::path& path) { return system::utf8_lossy(path.native()); }

// The text before the first '.', trailing white space dropped, upper-cased: what the
// other desktop systems compare with their device names.
bool is_device_name(std::string_view name) {
  std::string stem(system::trim(name.substr(0, name.find('.'))));
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == '\t')) stem.pop_back();
  std::transform(stem.begin(), stem.end(), stem.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
  static constexpr std::array<std::string_view, 4> kDevices = {"CON", "PRN", "AUX", "NUL"};
  if (std::find(kDevices.begin(), kDevices.end(), stem) != kDevices.end()) return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

// The work branch of a repository with commits, opened in a worktree of its own when no
// worktree has it checked out. Nothing here changes whether the add succeeds.
void open_work_branch(const fs::path& project, const fs::path& hub_folder) {
  std::error_code ec;
  if (!fs::exists(project / ".git", ec)) return;
  if (!git::run_git({"rev-parse", "-q", "--verify", "HEAD"}, project).ok) return;
  std::string branch = git::project_work_branch(project);
  if (branch.empty()) return;
  std::string shown = path_text(project);
  if (!git::local_branch_exists(project, branch)) {
    auto hub = mission::open_hub(hub_folder);
    bool made = hub && mission::ensure_work_branch(*hub, branch, "new project").has_value();
    if (!made) {
      system::log_line("project", fmt::format("could not make the work branch '{}' in {}", branch, shown));
      return;
    }
  }
  if (auto worktrees = git::list_worktrees_porcelain(project, true)) {
    for (const auto& entry : *worktrees)
      if (entry.branch == branch) return;
  }
  auto opened = project::create_worktree(hub_folder, branch, std::nullopt);
  if (opened)
    system::log_line("project", fmt::format("opened the work branch '{}' of {} at {}", branch, shown, *opened));
  else
    system::log_line("project", fmt::format("could not open the work branch '{}' of {}: {}", branch, shown,
                                            opened.error()));
}

}  // namespace

fs::path projects_root() {
  const char* custom = std::getenv("BRINDLEMOR_PROJECTS");
  std::string_view trimmed = custom ? system::trim(custom) : std::string_view();
  if (!trimmed.empty()) return fs::path(std::string(trimmed));
  return system::home_dir() / "Brindlemor" / "projects";
}

fs::path canonical_path_or_given(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  return system::strip_verbatim_prefix(ec ? path : resolved);
}

std::string pick_text(std::string_view korean, std::string_view english) {
  return std::string(system::ui_is_korean() ? korean : english);
}

namespace {

// Why a typed project name is refused: a word for the log and the sentence for the user.
struct NameRefusal {
  std::string_view why;
  std::string sentence;
};

std::optional<NameRefusal> name_refusal(std::string_view name) {
  if (name.empty())
    return NameRefusal{"is empty", pick_text("프로젝트 이름을 입력해 주세요.", "Give the project a name.")};
  for (std::size_t at = 0; at < name.size();) {
    auto [cp, length] = system::code_point_at(name, at);
    bool plain = cp == U' ' || cp == U'-' || cp == U'_' || cp == U'.';
    if (length == 0 || (!plain && !system::is_alphanumeric_code_point(cp)))
      return NameRefusal{"has a character that is not allowed",
                         pick_text("프로젝트 이름에는 글자, 숫자, 공백, '-', '_', '.'만 쓸 수 있습니다.",
                                   "A project name can hold only letters, digits, spaces, '-', '_' and '.'.")};
    at += length;
  }
  // Each of these is made only of allowed characters, so the sentence names the rule it breaks.
  if (name.front() == '-' || name.front() == '.')
    return NameRefusal{"starts with '-' or '.'", pick_text("프로젝트 이름은 '-'나 '.'로 시작할 수 없습니다.",
                                                              "A project name cannot start with '-' or '.'.")};
  if (name.back() == ' ' || name.back() == '.')
    return NameRefusal{"ends with a blank or '.'", pick_text("프로젝트 이름은 공백이나 '.'로 끝날 수 없습니다.",
                                                                "A project name cannot end with a space or '.'.")};
  if (is_device_name(name))
    return NameRefusal{"is a device name",
                       pick_text("프로젝트 이름은 CON, NUL, COM1, LPT1 같은 장치 이름일 수 없습니다.",
                                 "A project name cannot be a device name such as CON, NUL, COM1 or LPT1.")};
  return std::nullopt;
}

}  // namespace

bool is_allowed_project_name(std::string_view name) { return !name_refusal(name); }

namespace {

// Why the folder cannot be a project (for the log) and the sentence for the user.
std::optional<std::pair<std::string, std::string>> too_wide_for_a_project(const fs::path& folder) {
  // Its Files pane would list the whole disk and its delete would offer it to the Trash.
  if (folder == folder.root_path())
    return std::pair{std::string("it is the file system root"),
                     pick_text("파일 시스템의 맨 위 폴더(/)는 프로젝트가 될 수 없습니다. 프로젝트 하나의 폴더를 고르세요.",
                               "The file system root (/) cannot be a project. Choose the folder of one project.")};
  fs::path home = canonical_path_or_given(system::home_dir());
  if (!home.empty() && home.is_absolute()) {
    auto mismatch = std::mismatch(folder.begin(), folder.end(), home.begin(), home.end());
    if (mismatch.first == folder.end())
      return std::pair{std::string(mismatch.second == home.end() ? "it is the home folder" : "it holds the home folder"),
                       pick_text("홈 폴더와 그 위의 폴더는 프로젝트가 될 수 없습니다. 홈 폴더 안의 프로젝트 폴더를 고르세요.",
                                 "Your home folder, or a folder that holds it, cannot be a project. Choose the "
                                 "folder of one project inside it.")};
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> wide_folder_refusal(std::string_view folder) {
  fs::path path(system::utf8_lossy(folder));
  if (!path.is_absolute()) return std::nullopt;
  if (auto refused = too_wide_for_a_project(canonical_path_or_given(path))) {
    system::log_line("project", fmt::format("could not add {}: {}", path_text(path), refused->first));
    return refused->second;
  }
  return std::nullopt;
}

std::expected<std::string, std::string> add_project(std::string_view folder, const fs::path& data) {
  std::string given = system::utf8_lossy(folder);
  fs::path path(given);
  std::error_code ec;
  // A relative path would name a folder below wherever this process happens to run,
  // and a folder the user cannot write cannot hold the agents' work.
  bool usable = path.is_absolute() && fs::is_directory(path, ec) && ::access(path.c_str(), W_OK | X_OK) == 0;
  if (!usable) {
    system::log_line("project", fmt::format("could not add {}: not a folder", given));
    return std::unexpected(pick_text("폴더를 찾지 못했습니다.", "The folder could not be found."));
  }
  fs::path project = canonical_path_or_given(path);
  std::string shown = path_text(project);
  if (auto refused = too_wide_for_a_project(project)) {
    system::log_line("project", fmt::format("could not add {}: {}", shown, refused->first));
    return std::unexpected(refused->second);
  }

  fs::path hub_folder = hub::hub_dir_for_project(project, data);
  if (auto recorded = hub::create_hub_folder(hub_folder, project); !recorded) {
    system::log_line("project", fmt::format("could not note {} as a project: {}", shown, recorded.error()));
    return std::unexpected(pick_text("프로젝트를 만들지 못했습니다.\n", "The project could not be created.\n") +
                           recorded.error());
  }
  std::string key = hub_folder.has_filename() ? path_text(hub_folder.filename()) : std::string();

  // The project's worktrees are made under a folder named like it; trusting both now
  // spares the user every agent tool's question at the first start.
  std::vector<fs::path> trusted = {project};
  if (project.has_filename()) trusted.push_back(system::worktrees_root(data) / project.filename());
  agent::trust_folder_for_agents(data, trusted);

  // The defaults are a convenience: a project that cannot get them is still added.
  if (auto hook = project_defaults_hook())
    if (auto defaults = hook(data, key, project); !defaults)
      system::log_line("workflow", fmt::format("could not ensure default workflow for {}: {}", key, defaults.error()));

  open_work_branch(project, hub_folder);
  system::log_line("project", fmt::format("added {} as project {}", shown, key));
  return key;
}

std::expected<std::string, std::string> create_new_project(std::string_view name, const fs::path& parent,
                                                           const fs::path& data) {
  if (auto refused = name_refusal(name)) {
    system::log_line("project", fmt::format("could not create a project: its name of {} characters {}",
                                            system::utf8_char_count(name), refused->why));
    return std::unexpected(std::move(refused->sentence));
  }
  std::error_code ec;
  fs::path base = fs::absolute(parent, ec);
  fs::path folder = (ec ? parent : base) / std::string(name);
  std::string shown = path_text(folder);
  if (fs::exists(fs::symlink_status(folder, ec))) {
    system::log_line("project", fmt::format("could not create {}: the folder is already there", shown));
    // The sheet shows the projects folder already; the name is what the user typed.
    return std::unexpected(system::ui_is_korean() ? fmt::format("{} 폴더가 이미 있습니다.", name)
                                                  : fmt::format("The folder {} is already there.", name));
  }
  fs::create_directories(folder, ec);
  if (ec) {
    system::log_line("project", fmt::format("could not create {}: {}", shown, ec.message()));
    return std::unexpected(pick_text("프로젝트를 만들지 못했습니다.\n", "The project could not be created.\n") +
                           ec.message());
  }

  project::init_project_repository(folder, data);
  if (!fs::exists(folder / ".git", ec)) {
    fs::remove_all(folder, ec);
    system::log_line("project", fmt::format("could not create {}: git init failed", shown));
    return std::unexpected(pick_text("git 저장소를 만들지 못했습니다. git이 설치되어 있는지 확인해 주세요.",
                                     "The git repository could not be made. Check that git is installed."));
  }
  system::log_line("project", fmt::format("created a new repository at {}", shown));

  // A project deleted earlier from the same place must not hand its hidden mark, place
  // or folders to the new one.
  std::vector<std::string> places = {shown};
  if (std::string canonical = path_text(canonical_path_or_given(folder)); canonical != shown)
    places.push_back(canonical);
  (void)project::purge_deleted_project_sidebar(data, places, {});
  return add_project(shown, data);
}

}  // namespace bm::mission
