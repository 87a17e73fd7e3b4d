#include "mission_tools/check_runs.h"

#include <fmt/format.h>

#include <chrono>

#include "git/output.h"
#include "git/runner.h"
#include "hub/hub_folders.h"
#include "mission_tools/mission_create.h"
#include "reliability/process.h"
#include "store/store_missions.h"
#include "system/log.h"
#include "system/text.h"
#include "server/text_lines.h"

namespace bm::mcp {
namespace fs = std::filesystem;
namespace {

constexpr std::chrono::seconds kCheckLimit{600};

std::string output_tail(std::string_view output) {
  std::string line = last_output_line(output);
  return line.empty() ? std::string("no output") : line;
}

bool existing_folder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace

CheckRun run_check(std::string_view check, const fs::path& folder) {
  return mission::single_check::run_check_once(check, folder.string(), kCheckLimit, true);
}

std::string last_output_line(std::string_view output) {
  std::string_view last;
  for (auto line : text_lines(output))
    if (auto trimmed = system::trim(line); !trimmed.empty()) last = trimmed;
  return std::string(system::utf8_first_chars(last, 200));
}

std::optional<std::string> resolve_commit(const fs::path& repository, std::string_view branch) {
  auto out = git::run_git({"rev-parse", "--verify", "--quiet", fmt::format("{}^{{commit}}", branch)}, repository);
  if (!out.ok) return std::nullopt;
  std::string sha = git::first_line(out);
  if (sha.empty()) return std::nullopt;
  return sha;
}

[[nodiscard]] std::expected<WorktreePool, std::string> open_worktree_pool(const HubContext& project) {
  auto folder = project_folder_of(project);
  if (!folder) return std::unexpected(std::string("This project has no folder recorded."));
  std::error_code ec;
  if (!fs::is_directory(*folder, ec)) return std::unexpected(fmt::format("The project folder {} is gone.", folder->string()));
  return WorktreePool{project, *folder};
}

[[nodiscard]] std::expected<Json, std::string> replace_criterion_check(const WorktreePool& pool, std::int64_t number,
                                                         std::int64_t criterion, const std::string& check,
                                                         const std::string& reason,
                                                         const std::optional<std::string>& proof_tree,
                                                         std::string_view caller) {
  auto found = read_mission_json(pool.project, number);
  if (!found) return std::unexpected(fmt::format("There is no mission {}.", number));
  Json m = std::move(*found);
  Json* target = nullptr;
  if (auto it = m.find("criteria"); it != m.end() && it->is_array())
    for (auto& c : *it)
      if (c.is_object() && json_int_field(c, "id") == criterion) {
        target = &c;
        break;
      }
  if (!target) return std::unexpected(fmt::format("Mission {} has no criterion #{}.", number, criterion));
  const std::string* old_field = json_string_field(*target, "check");
  if (!old_field || system::trim(*old_field).empty())
    return std::unexpected(fmt::format("Criterion #{} has no existing check to replace.", criterion));
  std::string old_check = *old_field;
  const std::string* status = json_string_field(m, "status");
  if ((status && *status == "merged") || json_true_field(m, "finished"))
    return std::unexpected(fmt::format("Mission {} is already finished or merged.", number));
  const std::string* directory = json_string_field(m, "directory");
  if (!directory || !existing_folder(*directory))
    return std::unexpected(fmt::format("Mission {} has no active worktree to verify the replacement check.", number));
  const std::string* base_branch = json_string_field(m, "baseBranch");
  std::optional<std::string> base_commit;
  if (base_branch && !base_branch->empty()) base_commit = resolve_commit(pool.project_folder, *base_branch);

  // The old check is broken when it fails where the work is (or in the proof tree the
  // agent names), or when it passes on the base commit too: then it proves nothing.
  fs::path proof_folder = proof_tree && existing_folder(*proof_tree) ? fs::path(*proof_tree) : fs::path(*directory);
  std::optional<BaseCheckout> base;
  auto base_folder = [&]() -> std::optional<fs::path> {
    if (!base_commit) return std::nullopt;
    if (!base) {
      auto made = BaseCheckout::create(pool.project_folder, *base_commit);
      if (!made) return std::nullopt;
      base.emplace(std::move(*made));
    }
    return base->folder();
  };
  if (run_check(old_check, proof_folder).passed()) {
    auto folder = base_folder();
    if (!folder || !run_check(old_check, *folder).passed())
      return std::unexpected(fmt::format(
          "Refused replacing criterion #{}: the old check passes right now, so it is not broken.", criterion));
  }
  CheckRun now = run_check(check, *directory);
  if (!now.passed())
    return std::unexpected(fmt::format(
        "Refused replacing criterion #{}: new check `{}` does not pass on the current worktree (exit {}: {}).",
        criterion, check, now.exit ? std::to_string(*now.exit) : std::string("none"), output_tail(now.output)));
  if (!base_commit)
    return std::unexpected(fmt::format(
        "Refused replacing criterion #{}: cannot verify new check fails on base commit (no base branch recorded).",
        criterion));
  auto folder = base_folder();
  if (!folder)
    return std::unexpected(fmt::format(
        "Refused replacing criterion #{}: cannot verify new check fails on base commit (no base branch recorded).",
        criterion));
  if (run_check(check, *folder).passed())
    return std::unexpected(fmt::format(
        "Refused replacing criterion #{}: new check `{}` also passes on base commit `{}` (no-op checks like `true` "
        "are not allowed).",
        criterion, check, base_commit->substr(0, 12)));

  json_put_string(*target, "check", check);
  for (const char* key : {"passed", "output", "checkedOn", "seconds"}) json_remove_key(*target, key);
  Json record = {{"criterion", criterion}, {"old", old_check}, {"new", check}, {"reason", reason},
                 {"by", std::string(caller)}, {"at", json_time(now_since_2001())}};
  Json list = m.contains("replacedChecks") && m["replacedChecks"].is_array() ? m["replacedChecks"] : Json::array();
  list.push_back(std::move(record));
  json_put_value(m, "replacedChecks", std::move(list));
  json_remove_key(m, "graded");
  auto saved = save_mission_json(pool.project, m);
  if (!saved) return std::unexpected(saved.error());
  system::log_line("mission", fmt::format("{} criterion {} check replaced by {}: `{}` -> `{}` ({})", number, criterion,
                                          caller, old_check, check, reason));
  return *saved;
}

}  // namespace bm::mcp
