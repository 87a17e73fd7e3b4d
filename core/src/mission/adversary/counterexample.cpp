/*
 * Turns a counterexample into the criteria of the mission that is to fix it. The commit name is
 * checked first, because it becomes part of a shell command; then a reproduction criterion is
 * built, followed by the checked criteria of the followed mission. That list is recorded on the
 * new mission, and quiet marks are carried over by position. An error at any step is returned to
 * the caller.
 */
#include "mission/adversary/counterexample.h"

#include <fmt/format.h>

#include "hub/issue_store.h"
#include "hub/mission_save.h"
#include "mission/adversary/counterexample_followup.h"
#include "mission/checks/record_criteria.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mission {

[[nodiscard]] std::expected<hub::Mission, std::string> adopt_counterexample(const Hub& hub, const hub::Mission& followed, std::int64_t new_id,
                                                         std::string_view commit) {
  return define_fix_criteria(hub.hub_folder, followed, new_id, commit);
}

namespace {

std::string_view check_of(const hub::Criterion& c) { return c.check ? system::trim(*c.check) : std::string_view(); }

// The commit goes into a shell check: only the hex digits of a commit name may, never
// other text from an issue file (a newline there would start a command of its own).
[[nodiscard]] std::expected<std::string_view, std::string> commit_check_name(std::string_view commit) {
  // Just the first 8 characters are tested and returned: `3fa9c01be7` gives `3fa9c01b`, and a
  // shorter hex name is kept whole.
  std::string_view name = system::utf8_first_chars(system::trim(commit), 8);
  if (name.empty() || name.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
    return std::unexpected(fmt::format("The counterexample commit {} is not a commit name.", std::string(commit)));
  return name;
}

}  // namespace

[[nodiscard]] std::expected<std::vector<hub::Criterion>, std::string> fix_criteria(const hub::Mission& followed, std::string_view label,
                                                                std::string_view commit) {
  auto name = commit_check_name(commit);
  if (!name) return std::unexpected(name.error());
  // The language is read once here, so the texts stay in the one in use when the criteria are
  // made.
  const bool korean = system::ui_is_korean();
  std::vector<hub::Criterion> out;
  hub::Criterion repro;
  repro.id = 1;
  repro.text = korean ? "반례를 재현하는 테스트가 추가되고 통과한다." : "A test that reproduces the counterexample is added and passes.";
  // Succeeds when a path changed between the commit and HEAD contains `test` or `spec` in any
  // case; it looks at names and runs no test.
  repro.check = fmt::format("git diff --name-only {} HEAD -- | grep -Eiq 'test|spec'", *name);
  out.push_back(std::move(repro));
  for (const hub::Criterion& c : followed.criteria) {
    if (check_of(c).empty()) continue;
    hub::Criterion kept;
    // Numbers follow the output, not the followed mission: if its criteria 1 and 3 have checks,
    // they become 2 and 3.
    kept.id = static_cast<std::int64_t>(out.size()) + 1;
    kept.text = korean ? fmt::format("{}의 기준이 계속 충족된다: {}", label, c.text)
                       : fmt::format("{} still holds: {}", label, c.text);
    kept.check = c.check;
    out.push_back(std::move(kept));
  }
  return out;
}

[[nodiscard]] std::expected<hub::Mission, std::string> define_fix_criteria(const std::filesystem::path& hub_folder,
                                                        const hub::Mission& followed, std::int64_t new_id,
                                                        std::string_view commit) {
  const std::string label = counterexample_mission_label(hub_folder, followed.id);
  auto criteria = fix_criteria(followed, label, commit);
  if (!criteria) return std::unexpected(criteria.error());
  // Recorded as any definition is: vetted, trust-rated, the merge check added, a planned
  // mission moved into work.
  std::vector<NewCriterion> given;
  for (const hub::Criterion& c : *criteria) given.push_back({c.text, c.check});
  auto recorded = record_mission_criteria(hub_folder, new_id, given);
  if (!recorded) return std::unexpected(recorded.error());
  hub::Mission m = std::move(*recorded);
  // Index 0 is the reproduction test, so pairing starts at 1. The loop must skip the same criteria
  // as `fix_criteria` does, or marks would land on the wrong ones.
  std::size_t quiet = 0, next = 1;
  for (const hub::Criterion& c : followed.criteria) {
    if (check_of(c).empty()) continue;
    if (next >= criteria->size() || next >= m.criteria.size()) break;
    hub::Criterion& mine = m.criteria[next++];
    const Json* mark = c.extra.find("quiet");
    // The mark belongs to a particular check, so it is copied only if the recorded check still
    // equals the followed one after trimming.
    if (mark && check_of(mine) == check_of(c)) {
      mine.extra.set("quiet", *mark);
      ++quiet;
    }
  }
  // With no mark copied, the mission is returned as recording gave it, without another save.
  if (quiet > 0) {
    auto saved = hub::save_mission(hub_folder, std::move(m));
    if (!saved) return std::unexpected(saved.error());
    m = std::move(*saved);
  }
  system::log_line("adversary", fmt::format("{} follow-up of {} defined with {} criteria ({} kept from {}, {} quiet)",
                                            new_id, followed.id, m.criteria.size(), criteria->size() - 1, label,
                                            quiet));
  return m;
}

}  // namespace bm::mission
