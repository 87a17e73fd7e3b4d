/*
 * Connects recorded counterexamples to the merge of a mission. Before the merge,
 * hand_counterexamples_before_merge matches the changed files against the recorded lineages and
 * has each match noted as told to the mission. After it, resolve_counterexamples reads those
 * notes, moves each lineage's cases to a resolved file and closes the fix suggestions still
 * waiting for it. The two steps share state through the hub's told file and the mission's extra
 * fields, so the first must run before the second for a match on changed files to count.
 */
#include "mission/adversary/counterexample_resolve.h"

#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "hub/cached_reads.h"
#include "hub/hub_issue.h"
#include "hub/issue_store.h"
#include "mission/adversary/counterexample_followup.h"
#include "mission/adversary/handed_counterexamples.h"
#include "mission/goals/extra_marks.h"
#include "system/language.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::mission {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTag = "adversary";

// One whole block appended in a single write; the file is made with mode 0666.
[[nodiscard]] std::expected<void, std::string> append_block(const fs::path& file, std::string_view block) {
  // O_APPEND keeps the blocks of earlier resolutions. No folder is created, because the caller has
  // just read the cases file from the same one.
  auto fd = system::posix::open(file, O_WRONLY | O_APPEND | O_CREAT, 0666);
  if (!fd) return std::unexpected(fd.error().text());
  if (auto written = system::posix::write_all(fd->get(), block); !written)
    return std::unexpected(written.error().text());
  // Some file systems report a failed write only at close, so its result is checked before the
  // caller deletes the source. release() hands the descriptor over for this explicit close.
  if (::close(fd->release()) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

void close_waiting_suggestions(const fs::path& hub_folder, const hub::Mission& mission, std::int64_t root,
                               const std::string& label) {
  std::string title = mission.title;
  // A display title takes the place of the plain one unless it is blank.
  if (auto shown = extra_text(mission, "displayTitle"); shown && !system::trim(*shown).empty())
    title = std::string(system::trim(*shown));
  const std::string text = system::ui_is_korean()
                               ? fmt::format("{} '{}' 병합으로 기록된 반례가 해결되어 추천을 닫았습니다.", label, title)
                               : fmt::format("Closed: the merge of {} '{}' resolved the recorded counterexamples.", label,
                                             title);
  for (const auto& summary : hub::read_issues(hub_folder)) {
    // The summary is a quick filter; the same conditions are tested again on the full issue, which
    // is the record that gets changed and written. An issue that already has a mission is left
    // alone, so started work isn't closed.
    if (summary->status() != "todo" || summary->mission()) continue;
    auto issue = hub::read_hub_issue(hub_folder, summary->id);
    if (!issue || issue->status != "todo" || issue->mission) continue;
    const Json* follows = issue->extra.find("followUpOf");
    // The value must be an integer equal to the root. A missing, non-numeric or negative one
    // leaves the issue open.
    if (!follows || !follows->is_number_integer() || follows->get<std::int64_t>() < 0 ||
        follows->get<std::int64_t>() != root)
      continue;
    issue->status = "done";
    hub::Comment comment;
    comment.author = "Brindlemor";
    comment.text = text;
    comment.time = hub::mission_time_now();
    issue->comments.push_back(std::move(comment));
    // A failed write is logged and the loop goes on, so one issue that can't be written doesn't
    // keep the others open.
    if (auto written = hub::write_issue(hub_folder, *issue))
      system::log_line(kTag, fmt::format("#{} counterexample suggestion of mission {} closed: mission {} resolved it",
                                         issue->id, root, mission.id));
    else
      system::log_line(kTag, fmt::format("#{} counterexample suggestion of mission {} could not be closed after mission "
                                         "{}: {}",
                                         issue->id, root, mission.id, written.error()));
  }
}

}  // namespace

std::vector<fs::path> hand_counterexamples_before_merge(const fs::path& hub_folder, std::int64_t mission_id,
                                                        const std::vector<std::string>& changed_files) {
  // Paths must match as whole strings, so both sides need the same form: "src/a.cpp" doesn't match
  // "./src/a.cpp".
  return hand_counterexamples(hub_folder, mission_id, [&](const std::string& path) {
    return std::ranges::find(changed_files, path) != changed_files.end();
  });
}

void resolve_counterexamples(const fs::path& hub_folder, const hub::Mission& mission) {
  // The told list has to be read before the told file is removed on the next lines, since it is
  // partly built from that file. A told file that doesn't exist is no error for the removal.
  std::vector<std::int64_t> roots = counterexamples_told(hub_folder, mission);
  std::error_code ignored;
  fs::remove(told_path(hub_folder, mission.id), ignored);
  // lineage_root gives a mission without a link its own id, so without this test an ordinary
  // mission's merge would mark the cases recorded against itself as resolved. The search keeps a
  // root that was also told from being handled twice.
  if (mission.extra.contains("followUpOf")) {
    std::int64_t own = lineage_root(hub_folder, mission);
    if (std::ranges::find(roots, own) == roots.end()) roots.push_back(own);
  }
  if (roots.empty()) return;
  const std::string label = counterexample_mission_label(hub_folder, mission.id);
  for (std::int64_t root : roots) {
    const fs::path cases = lineage_counterexamples_path(hub_folder, root);
    std::optional<std::string> content = hub::read_file_bytes(cases);
    // With no cases file there is nothing to move, and the lineage is skipped before its
    // suggestions are looked at.
    if (!content) continue;
    const fs::path resolved = cases.parent_path() / fmt::format("mission-{}.resolved.md", root);
    // The resolved file can collect several rounds for one lineage; this comment line shows which
    // mission ended each round.
    std::string block = fmt::format("<!-- resolved by {} (mission {}) -->\n\n", label, mission.id);
    block += *content;
    // The copy is written before the original is deleted, so a failed append leaves the cases in
    // place. Suggestions are closed further down just when both steps worked.
    auto appended = append_block(resolved, block);
    std::error_code removed;
    if (appended) fs::remove(cases, removed);
    fs::remove(lineage_files_path(hub_folder, root), ignored);
    if (appended && !removed) {
      system::log_line(kTag, fmt::format("{} merged: recorded counterexamples of mission {} marked resolved in {}", label,
                                         root, resolved.string()));
      close_waiting_suggestions(hub_folder, mission, root, label);
    } else {
      system::log_line(kTag, fmt::format("{} merged, but the recorded counterexamples of mission {} could not be marked "
                                         "resolved: {}",
                                         label, root, appended ? removed.message() : appended.error()));
    }
  }
}

}  // namespace bm::mission
