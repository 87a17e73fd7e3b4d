// The workflows every project gets once without being asked, their record in the
// workflows folder's defaults.json, and the per-language names they are made under.
#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/workflow_file.h"

namespace bm::workflow {

struct DefaultLabels {
  std::string_view code;
  std::string_view clash_folder;
  std::string_view board_tidy_folder;
  std::string_view essence_folder;
  std::string_view board_tidy_name;
  std::string_view essence_name;
  std::string_view essence_prompt;
};

// The row of the language (normalised first); English when the language has none.
const DefaultLabels& default_labels(std::string_view language);

// The language of the data folder that holds this workflows folder, or of the process.
std::string defaults_language(const std::filesystem::path& workflows_dir);

// The keys of the defaults made once; a missing file is an empty list.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> load_defaults_record(
    const std::filesystem::path& workflows_dir);
[[nodiscard]] std::expected<void, std::string> save_defaults_record(const std::filesystem::path& workflows_dir,
                                                                    const std::vector<std::string>& keys);

// The single agent step of the daily essence workflow, in the language's words.
std::vector<Step> essence_steps(std::string_view language);

// Makes the essence workflow once, brings an unedited one to the language's name, prompt
// and folder; the workflows made or changed, or one sentence.
[[nodiscard]] std::expected<std::vector<Workflow>, std::string> ensure_essence_default(
    const std::filesystem::path& workflows_dir, std::string_view language);

// The pass over one project's defaults; the workflows it made or changed.
[[nodiscard]] std::expected<std::vector<Workflow>, std::string> ensure_default_workflows(
    const std::filesystem::path& workflows_dir, std::string_view language);

// The same for a project by its key, in the data folder's language.
[[nodiscard]] std::expected<std::vector<Workflow>, std::string> ensure_project_default_workflows(
    const std::filesystem::path& data, std::string_view project_key);

}  // namespace bm::workflow
