#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace bm::merge {

enum class RefreshMode { BeforeNewWork, ContinuousSync };

// What a work branch refresh did; every failure is one sentence of error text instead.
struct RefreshOutcome {
  // No main branch at all, or the work branch already contains it.
  struct Unchanged {};
  struct Refreshed {
    std::string main_branch;
    std::string source_commit;
  };
  // The branch's checkout has uncommitted changes or a git operation in progress.
  struct CheckoutBusy {
    std::string folder;
  };
  // The main branch cannot be merged without a person; the work branch stayed.
  struct Conflict {
    std::string main_branch;
    std::string source_commit;
    std::vector<std::string> files;
  };
  std::variant<Unchanged, Refreshed, CheckoutBusy, Conflict> value;
};

// Brings the work branch up to date with the main branch under the repository's merge
// lock: fetches both from origin (unless just fetched), follows origin's copy of the
// work branch, then fast-forwards or merges, in its checkout or without one, replaying
// a conflicting merge with recorded resolutions. Never leaves a half-done merge behind.
[[nodiscard]] std::expected<RefreshOutcome, std::string> refresh_work_branch(const std::filesystem::path& hub,
                                                               const std::filesystem::path& repo,
                                                               const std::string& work_branch, bool recently_fetched,
                                                               RefreshMode mode);

}  // namespace bm::merge
