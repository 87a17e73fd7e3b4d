#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "workflow/workflow_file.h"

namespace bm::workflow {

// The four operations on a project's workflow definitions that both programs share.
// No lock: a new number is reserved by an exclusive create, and a save replaces the
// whole file by a rename. Every definition passes `check_workflow` before it is
// written; a refused one leaves the folder as it was. Failures are one sentence the
// caller shows unchanged; the log tag is "workflow" and names the folder's last part.

// A new workflow with the next free number; "created" is now.
[[nodiscard]] std::expected<Workflow, std::string> write_new_workflow(const std::filesystem::path& workflows_dir,
                                                                      std::string name, std::vector<Step> steps,
                                                                      Routine routine,
                                                                      std::optional<std::string> sidebar_folder);
// The same for a whole draft record (kept keys such as "trigger" included); its "id"
// is replaced by the number reserved.
[[nodiscard]] std::expected<Workflow, std::string> write_new_workflow(const std::filesystem::path& workflows_dir,
                                                                      Workflow draft);

// Replaces N.json (N = its "id") with the checked and tidied record, which is returned.
// "This workflow has been deleted." when N.json is gone or unreadable.
[[nodiscard]] std::expected<Workflow, std::string> save_workflow_file(const std::filesystem::path& workflows_dir,
                                                                      Workflow workflow);

// Removes N.json and runs/N; refused while a live process holds the workflow's run lock.
[[nodiscard]] std::expected<void, std::string> delete_workflow(const std::filesystem::path& workflows_dir,
                                                               std::int64_t id);

// Writes the record whole into `target` through a temporary sibling and a rename.
[[nodiscard]] std::expected<void, std::string> write_workflow_json(const std::filesystem::path& workflows_dir,
                                                                   const std::filesystem::path& target,
                                                                   const Workflow& workflow);

// Seconds since 2001-01-01 00:00:00 UTC now; a clock before 1970 reads as 1970.
double workflow_time_now();

}  // namespace bm::workflow
