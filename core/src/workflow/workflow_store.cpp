/*
 * Creates, replaces and deletes workflow definitions kept as numbered JSON files in a project's
 * folder. Create and save both pass the record through check_workflow and then
 * write_workflow_json, and they return the tidied record that was written. Create first reserves a
 * number on disk, save insists that the definition still exists, and delete asks the run lock
 * before it removes anything. Nothing is remembered between calls, so the folder alone decides
 * which numbers are taken.
 */
#include "workflow/workflow_store.h"

#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "system/language.h"
#include "system/log.h"
#include "workflow/run_lock.h"
#include "workflow/scheduled.h"
#include "workflow/store_file.h"
#include "workflow/workflow_check.h"

namespace bm::workflow {

namespace {

namespace fs = std::filesystem;

std::string project_of(const fs::path& workflows_dir) {
  fs::path folder = workflows_dir;
  // A path that ends in a slash has an empty last part: "workflows/p/" must first become
  // "workflows/p" to give "p".
  if (!folder.has_filename()) folder = folder.parent_path();
  return folder.filename().string();
}

void log(std::string text) { system::log_line("workflow", text); }

std::string not_saved() {
  return system::ui_is_korean() ? "workflow를 저장하지 못했습니다." : "The workflow could not be saved.";
}

// A missing path is fine; anything else is logged and given back as the system's text.
std::expected<void, std::string> remove_path(const fs::path& path, const fs::path& workflows_dir) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (!ec || ec == std::errc::no_such_file_or_directory) return {};
  log(fmt::format("could not remove {} in {}: {}", path.lexically_relative(workflows_dir).generic_string(),
                  project_of(workflows_dir), ec.message()));
  return std::unexpected(ec.message());
}

}  // namespace

double workflow_time_now() {
  using namespace std::chrono;
  double unix_seconds = duration<double>(system_clock::now().time_since_epoch()).count();
  // The clamp works on Unix seconds, before the shift to 2001. A clock before 1970 thus gives
  // -978307200, and a date between 1970 and 2001 keeps its proper negative value.
  return std::max(unix_seconds, 0.0) - 978307200.0;
}

std::expected<void, std::string> write_workflow_json(const fs::path& workflows_dir, const fs::path& target,
                                                     const Workflow& workflow) {
  // The folder is passed along with the target here, which write_workflow_file leaves out; that
  // one writes in place.
  return write_store_file(target, [&](system::JsonWriter& out) { write_workflow(workflow, out); }, workflows_dir);
}

std::expected<Workflow, std::string> write_new_workflow(const fs::path& workflows_dir, std::string name,
                                                        std::vector<Step> steps, Routine routine,
                                                        std::optional<std::string> sidebar_folder) {
  // The id stays 0 in this draft until the other overload reserves a number; fields not set here
  // keep their defaults.
  Workflow draft;
  draft.name = std::move(name);
  draft.steps = std::move(steps);
  draft.routine = std::move(routine);
  draft.created = workflow_time_now();
  draft.folder = std::move(sidebar_folder);
  return write_new_workflow(workflows_dir, std::move(draft));
}

std::expected<Workflow, std::string> write_new_workflow(const fs::path& workflows_dir, Workflow draft) {
  // The check runs before the folder is made, so a refused draft does not even leave an empty
  // folder behind.
  if (auto checked = check_workflow(draft); !checked) return std::unexpected(checked.error());
  const std::string project = project_of(workflows_dir);
  std::error_code ec;
  fs::create_directories(workflows_dir, ec);
  if (ec) return std::unexpected(ec.message());

  auto numbers = sorted_dir_names(workflows_dir);
  // The search starts one past the last number listed: 1, 2, 5 leads to 6, so gaps are not filled,
  // and an empty folder starts at 1.
  std::int64_t number = numbers.empty() ? 1 : numbers.back() + 1;
  for (;; ++number) {
    // The exclusive create decides between two creators that listed the same numbers.
    int fd = ::open(workflow_file_path(workflows_dir, number).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Creating the file is what claims the number, so the descriptor can be closed at once. Until
    // the record is written below, the file is empty and reads as no workflow.
    if (fd >= 0) {
      ::close(fd);
      break;
    }
    // A taken number means trying the next one. Other errors, such as a folder without write
    // permission, would likely meet the next number too, so they end the loop.
    if (errno == EEXIST) continue;
    log(fmt::format("could not save {}.json in {}: {}", number, project, std::strerror(errno)));
    return std::unexpected(not_saved());
  }
  // Whatever id the draft carried is replaced here, before writing, so the stored id matches the
  // file name.
  draft.id = number;
  if (auto written = write_workflow_json(workflows_dir, workflow_file_path(workflows_dir, number), draft); !written)
    return std::unexpected(written.error());
  log(fmt::format("created {} in {}: {} steps, routine {}", number, project, draft.steps.size(),
                  describe_schedule(draft.routine)));
  return draft;
}

std::expected<Workflow, std::string> save_workflow_file(const fs::path& workflows_dir, Workflow workflow) {
  if (auto checked = check_workflow(workflow); !checked) return std::unexpected(checked.error());
  const std::string project = project_of(workflows_dir);
  // Without this test, saving a copy that was still open somewhere would bring a deleted workflow
  // back.
  if (!read_workflow_file(workflows_dir, workflow.id)) {
    log(fmt::format("not saved: no workflow {} in {}", workflow.id, project));
    return std::unexpected(
        std::string(system::ui_is_korean() ? "이 workflow는 이미 지워졌습니다." : "This workflow has been deleted."));
  }
  if (auto written = write_workflow_json(workflows_dir, workflow_file_path(workflows_dir, workflow.id), workflow);
      !written)
    return std::unexpected(written.error());
  log(fmt::format("saved {} in {}: {} steps, routine {}", workflow.id, project, workflow.steps.size(),
                  describe_schedule(workflow.routine)));
  return workflow;
}

std::expected<void, std::string> delete_workflow(const fs::path& workflows_dir, std::int64_t id) {
  const std::string project = project_of(workflows_dir);
  // The lock is asked before anything is removed, because a live run still has its records under
  // runs/N.
  if (run_lock_holder_alive(workflows_dir, id)) {
    log(fmt::format("not removed: {} in {} is running", id, project));
    return std::unexpected(std::string(system::ui_is_korean() ? "실행 중인 workflow는 지울 수 없습니다. 먼저 실행을 멈추세요."
                                                              : "A running workflow cannot be deleted. Stop the run first."));
  }
  // The definition goes first: if that fails, the runs are untouched and the workflow is still
  // whole. If removing the runs fails, the error is returned with the definition already gone, and
  // a second call can finish the work because remove_path accepts a missing file.
  if (auto removed = remove_path(workflow_file_path(workflows_dir, id), workflows_dir); !removed) return removed;
  if (auto removed = remove_path(workflows_dir / "runs" / std::to_string(id), workflows_dir); !removed) return removed;
  log(fmt::format("removed {} in {}", id, project));
  return {};
}

}  // namespace bm::workflow
