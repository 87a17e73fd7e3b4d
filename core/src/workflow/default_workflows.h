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

// The system the defaults' log lines name: they are made for the one they run on, always this one.
inline constexpr std::string_view kDefaultsOs = "Linux";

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

// Makes the essence workflow once in the language's words; one made earlier keeps the
// language it was made in (an unedited one only trades the earlier prompt for its
// language's current one); the workflows made or changed, or one sentence.
[[nodiscard]] std::expected<std::vector<Workflow>, std::string> ensure_essence_default(
    const std::filesystem::path& workflows_dir, std::string_view language);

// The two steps of the nightly tidy of the issue board's to do column.
std::vector<Step> board_tidy_steps();

// Makes the board tidy workflow once for a git project in the language's words; one made
// earlier keeps its name and folder; the workflows made or changed, or one sentence.
[[nodiscard]] std::expected<std::vector<Workflow>, std::string> ensure_board_tidy_default(
    const std::filesystem::path& workflows_dir, const std::filesystem::path& project_folder,
    std::string_view language);

// The system the checks of a clash-settling step were written for.
enum class ClashOs { macos = 0, windows = 1, gnu_linux = 2 };

// The check before a clash agent step: it ends with 0 when there is nothing to settle.
std::string clash_check_command(int version, std::string_view companion);
// The merge (or sync) step and the agent step that settles its clash, as version 0 to
// 6 of the defaults wrote them.
std::vector<Step> clash_steps(std::string_view branch, std::string_view companion, int version, ClashOs os);
// The nightly workflow's steps: those of clash_steps, then the companion's pull-request
// watch as a third shell step.
std::vector<Step> nightly_clash_steps(std::string_view branch, std::string_view companion, int version, ClashOs os);
// The watch step's command, after the companion's name.
inline constexpr std::string_view kPrWatchArgs = " pr-watch";
std::vector<Step> sync_clash_steps(std::string_view branch, std::string_view companion, int version, ClashOs os);

}  // namespace bm::workflow
