/*
 * Brings the remote-tracking refs of the main and work branches up to date, normally in one fetch.
 * Only when git reports a missing remote ref is the main branch fetched by itself. Both attempts
 * go through fetch_retrying, and a failure comes back as a message naming the work branch.
 */
#include "git/fetch_for_refresh.h"

#include <fmt/format.h>

#include <chrono>

#include "git/fetch_retry.h"
#include "git/output.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::git {
namespace fs = std::filesystem;

[[nodiscard]] std::expected<void, std::string> fetch_for_refresh(const fs::path& repo, const std::string& work_branch,
                                                   const std::string& main_branch, const std::string& origin_main_ref,
                                                   const std::string& origin_work_ref) {
  const auto start = std::chrono::steady_clock::now();
  // "+" lets a remote-tracking ref follow a rewritten remote branch.
  const auto main_spec = fmt::format("+refs/heads/{}:{}", main_branch, origin_main_ref);
  const auto work_spec = fmt::format("+refs/heads/{}:{}", work_branch, origin_work_ref);
  // Git fails the whole command when one of the two branches is missing on origin, so success
  // means that both refs were fetched.
  auto both = fetch_retrying({"fetch", "--no-tags", "origin", main_spec, work_spec}, repo);
  if (both.ok) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    system::log_line("work-branch", fmt::format("fetched origin/{} and origin/{} in one round trip ({} ms)",
                                                main_branch, work_branch, ms.count()));
    return {};
  }
  // The message is matched in lower case and is not checked for which branch is missing. If it is
  // the main branch, the second fetch fails as well and its error is returned.
  const auto lower = system::to_lower_ascii(both.stderr_text);
  if (lower.find("couldn't find remote ref") == std::string::npos && lower.find("no such ref") == std::string::npos)
    return std::unexpected(
        fmt::format("Could not refresh '{}' from origin: {}", work_branch, trim_text(both.stderr_text)));
  auto main_only = fetch_retrying({"fetch", "--no-tags", "origin", main_spec}, repo);
  if (!main_only.ok)
    return std::unexpected(fmt::format("Could not refresh '{}' from origin/{}: {}", work_branch, main_branch,
                                       trim_text(main_only.stderr_text)));
  system::log_line("work-branch", fmt::format("origin/{} does not exist yet in {}; continuing with local branch",
                                              work_branch, plain_path_string(repo)));
  return {};
}

}  // namespace bm::git
