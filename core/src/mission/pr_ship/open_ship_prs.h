// The open pull requests of a work branch's ship branches, from GitHub through `gh`,
// completed from the ledger and the remote's ship branches; and the one of them that
// already covers a commit, so that no duplicate is opened.
#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"

namespace bm::mission {

struct OpenShipPr {
  std::string branch;
  std::string tip_sha;  // may be empty
  std::string url;      // may be empty
  std::string state = "OPEN";
  std::string base_branch;
  bool operator==(const OpenShipPr&) const = default;
};

// Runs gh (program, arguments, project folder): its standard output, or one sentence.
using GhRunner = std::function<std::expected<std::string, std::string>(
    const std::string&, const std::vector<std::string>&, const std::filesystem::path&)>;

// gh without prompts, on the agent search path, standard input closed, under a time
// limit: "Failed to invoke gh ({}): {}" or "gh {} failed: {}" when it does not succeed.
[[nodiscard]] std::expected<std::string, std::string> run_gh_output(const std::string& program,
                                                                    const std::vector<std::string>& args,
                                                                    const std::filesystem::path& project);
// The pull-request watch's run of gh: the same, with AGY_CLI_DISABLE_AUTO_UPDATE=true and
// PYTHONIOENCODING=utf-8 as well, the output as text, and a failure's arguments written
// as a quoted list (["pr", "list"]).
[[nodiscard]] std::expected<std::string, std::string> run_gh(const std::string& program,
                                                             const std::vector<std::string>& args,
                                                             const std::filesystem::path& project);

// Whether a branch is one of the work branch's ship branches: "ship/<work>/" and more.
bool is_ship_branch_of(std::string_view branch, std::string_view work);
// A text member of a pull request as gh gives it, trimmed; empty when missing or not text.
std::string pr_text(const Json& pr, std::string_view key);
// The pull requests in `state` ("open", "merged") into the main branch whose heads are the
// work branch's ship branches in the repository `selector` names (50 at most, as gh lists
// them); a head from another repository is logged and left out. None when gh fails.
std::vector<Json> list_ship_prs(const std::filesystem::path& project, const std::vector<std::string>& selector,
                                std::string_view state, std::string_view main_branch, std::string_view work_branch,
                                const std::string& gh, const GhRunner& run);

// Sorted by branch; what cannot be learned is left out. With a ledger folder the found
// pull requests are recorded there.
std::vector<OpenShipPr> list_open_ship_prs(const std::filesystem::path& project,
                                           const std::optional<std::filesystem::path>& ledger, std::string_view remote,
                                           std::string_view main_branch, std::string_view work_branch,
                                           const std::string& gh, const GhRunner& run);

std::optional<OpenShipPr> find_open_ship_pr(const std::filesystem::path& project, const std::filesystem::path& ledger,
                                            std::string_view remote, std::string_view main_branch,
                                            std::string_view work_branch, std::string_view tip, const std::string& gh,
                                            const GhRunner& run);

}  // namespace bm::mission
