/*
 * Replaces the criteria of a stored mission: it reads the record, has the given checks vetted,
 * builds the new list in memory and saves the record at the end. Each refusal made here returns
 * before the save, so the stored mission stays as it was.
 */
#include "mission/checks/record_criteria.h"

#include <fmt/format.h>

#include <optional>
#include <system_error>

#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/checks/criteria_vet.h"
#include "mission/checks/merge_check_criterion.h"
#include "mission/checks/weak_grading.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mission {
namespace fs = std::filesystem;
namespace {

// A blank command becomes no command, and " make test " equals "make test" when old and new checks
// are compared.
std::optional<std::string> trimmed_check(const std::optional<std::string>& check) {
  if (!check) return std::nullopt;
  std::string text(system::trim(*check));
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

[[nodiscard]] std::expected<hub::Mission, std::string> record_mission_criteria(const fs::path& hub_folder, std::int64_t id,
                                                            const std::vector<NewCriterion>& given) {
  auto stored = hub::read_mission_file(hub_folder, id);
  if (!stored) return std::unexpected(fmt::format("There is no mission {}.", id));
  hub::Mission record = std::move(*stored);
  if (record.status == "merged") return std::unexpected(fmt::format("Mission {} is merged.", id));

  std::vector<std::optional<std::string>> checks;
  for (const auto& criterion : given) checks.push_back(criterion.check);
  std::optional<fs::path> worktree;
  std::error_code ec;
  // The error_code overload keeps a failed lookup from throwing; the vetting then simply gets no
  // worktree.
  if (record.directory && fs::is_directory(*record.directory, ec)) worktree = fs::path(*record.directory);
  if (auto refused = vet_criteria_checks(checks, worktree)) return std::unexpected(*refused);

  std::vector<hub::Criterion> criteria;
  for (std::size_t i = 0; i < given.size(); ++i) {
    hub::Criterion criterion;
    // Ids are positions counted from 1, so a redefinition numbers the list afresh whatever ids the
    // old criteria had.
    criterion.id = static_cast<std::int64_t>(i + 1);
    criterion.text = std::string(system::trim(given[i].text));
    if (criterion.text.empty()) return std::unexpected(std::string("A criterion needs words."));
    criterion.check = trimmed_check(given[i].check);
    // Run-time estimates survive a redefinition that keeps the command.
    for (const auto& old : record.criteria)
      if (criterion.check && trimmed_check(old.check) == criterion.check) {
        // The first old criterion with the same command supplies the estimate; a criterion without
        // a command takes none.
        criterion.seconds = old.seconds;
        break;
      }
    criteria.push_back(std::move(criterion));
  }
  record.criteria = std::move(criteria);
  rate_check_trust(record.criteria, id);
  if (!record.criteria.empty()) {
    // An empty list leaves the mission in planning. The status held in status_before_wait moves
    // along too, so it does not keep naming planning once criteria exist.
    if (record.status == "planning") record.status = "running";
    if (record.status_before_wait == "planning") record.status_before_wait = "running";
  }
  ensure_repo_merge_check_criterion(record);
  system::log_line("mission", fmt::format("{} criteria recorded ({})", id, record.criteria.size()));
  return hub::save_mission(hub_folder, std::move(record));
}

}  // namespace bm::mission
