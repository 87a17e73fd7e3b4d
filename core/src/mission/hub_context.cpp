/*
 * Builds the Hub value that mission operations work on. One way in starts from a hub folder and
 * reads the project folder recorded there; the other starts from a project folder and makes the
 * hub's record when there is none. Both end in one builder, which derives the worktree folder and
 * copies the process-wide settings, so a Hub keeps the values of the moment it was built.
 */
#include "mission/hub_context.h"

#include <fmt/format.h>

#include <atomic>
#include <optional>

#include "hub/hub_folders.h"
#include "hub/hub_paths.h"
#include "mission/waits/parallel_work.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;

// Atomic, so that a setter and a hub being built on another thread do not race; the two values are
// read one by one, not as a pair.
std::atomic<std::uint32_t> g_pool_size{0};
std::atomic<bool> g_background_push{false};

Hub build_hub(const fs::path& hub_folder, const fs::path& project) {
  Hub hub;
  hub.hub_folder = hub_folder;
  hub.project_folder = project;
  // With hub /d/hubs/x and project /src/app this is the folder app under the worktrees root of /d.
  hub.worktree_folder = system::worktrees_root(hub_data_folder(hub_folder)) / worktree_folder_name(hub_folder, project);
  hub.parallel_work_limit = parallel_work_limit();
  hub.pool_size = worktree_pool_size();
  hub.background_push = background_push();
  return hub;
}

}  // namespace

void set_worktree_pool_size(std::uint32_t size) { g_pool_size = size; }
std::uint32_t worktree_pool_size() { return g_pool_size; }
void set_background_push(bool on) { g_background_push = on; }
bool background_push() { return g_background_push; }

fs::path hub_data_folder(const fs::path& hub_folder) {
  fs::path parent = hub_folder.parent_path();
  fs::path grand = parent.parent_path();
  // A bare x has no parent, hubs/x has no grandparent, and for /x both are the root: none of these
  // names a data folder.
  if (parent.empty() || grand.empty() || grand == parent) return system::data_dir();
  return grand;
}

std::string worktree_folder_name(const fs::path& hub_folder, const fs::path& project) {
  fs::path plain = system::strip_verbatim_prefix(project);
  fs::path last = plain.filename();
  if (last.empty()) last = plain.parent_path().filename();  // a trailing slash
  std::string name = last.string();
  if (!name.empty() && name != "." && name != ".." && name != "/") return name;
  if (auto bytes = system::posix::read_file(hub_folder / hub::kNameFile)) {
    std::string_view trimmed = system::trim(*bytes);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return hub::hub_project_name(hub_folder);
}

[[nodiscard]] std::expected<Hub, std::string> open_hub(const fs::path& hub_folder) {
  std::optional<hub::Folder> folder = hub::read_folder_json(hub_folder);
  if (!folder) return std::unexpected(std::string("This project has no folder recorded."));
  std::error_code ec;
  // With the error code a failed check counts as a missing folder instead of throwing.
  if (!fs::is_directory(folder->path, ec))
    return std::unexpected(fmt::format("The project folder {} is gone.", folder->path));
  return build_hub(hub_folder, folder->path);
}

[[nodiscard]] std::expected<Hub, std::string> hub_for_project(const fs::path& data, const fs::path& project_folder) {
  fs::path plain = system::strip_verbatim_prefix(project_folder);
  fs::path hub_folder = hub::hub_dir_for_project(plain, data);
  if (!hub::read_folder_json(hub_folder)) {
    if (auto made = hub::create_hub_folder(hub_folder, plain); !made) return std::unexpected(made.error());
  }
  return build_hub(hub_folder, plain);
}

}  // namespace bm::mission
