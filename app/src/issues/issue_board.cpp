/*
 * Gathers what the issue board and its archive list show, and brings archived issues back to the
 * board. The reading functions fill plain structs from the hub's files, and the JSON functions
 * then give those structs the key names sent out. Restoring writes the active file first and
 * removes the archive file afterwards, so a failed write leaves the issue archived.
 */
#include "issues/issue_board.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <system_error>

#include "hub/hub_folders.h"
#include "hub/hub_issue.h"
#include "hub/hub_paths.h"
#include "hub/issue_reads.h"
#include "hub/issue_status.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/record_caches.h"
#include "project/board_prefs.h"
#include "system/json_writer.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::app::issues {
namespace {

namespace fs = std::filesystem;

std::string hub_name(const fs::path& hub) { return system::utf8_lossy(hub.filename().native()); }

// Runs of white space become one blank, so a progress line fits on a card.
std::string one_spaced(std::string_view text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    // Bytes of a multi-byte UTF-8 character never equal these ASCII ones, so going byte by byte
    // cannot split a character.
    bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    if (space) {
      // The blank is only remembered here and written before the next visible character. Leading
      // and trailing space thus vanish: " a \n b " becomes "a b".
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

// A missing mission file, a progress value that is not a string and one of nothing but white space
// all give no progress, so the card never gets an empty line.
std::optional<std::string> mission_progress(const fs::path& hub, std::int64_t mission) {
  auto record = hub::read_mission_file(hub, mission);
  if (!record) return std::nullopt;
  const Json* progress = record->extra.find("progress");
  if (!progress || !progress->is_string()) return std::nullopt;
  std::string text = one_spaced(progress->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return text;
}

Json card_list(const std::vector<wire::IssueView>& views) {
  Json list = Json::array();
  for (const auto& view : views) list.push_back(wire::issue_view_json(view));
  return list;
}

}  // namespace

[[nodiscard]] std::expected<BoardView, std::string> build_board(const fs::path& hub) {
  auto started = std::chrono::steady_clock::now();
  BoardView board;
  auto summaries = hub::read_issues(hub);
  for (const auto& summary : summaries) {
    wire::IssueView view = wire::issue_card(*summary, {});
    // Finished issues skip the mission lookup and show no progress.
    if (summary->mission() && view.status != "done") view.progress = mission_progress(hub, *summary->mission());
    board.issues.push_back(std::move(view));
  }
  // Counted from the numbered files of the archive folder, so no archived issue has to be read for
  // it.
  board.archived = hub::numbered_json_files(hub::issue_archive_folder(hub)).size();
  board.key_prefix = hub::ticket_prefix(hub);
  // Both preferences are looked up by the data folder alone, without the hub.
  board.filter = project::board_filter_pref(system::data_dir());
  board.assignee = project::board_assignee_pref(system::data_dir());
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  system::log_line("board", fmt::format("{} card summaries of {} read for the desktop board in {} ms",
                                        board.issues.size(), hub_name(hub), ms));
  return board;
}

Json board_view_json(const BoardView& board) {
  Json out = Json::object();
  out["issues"] = card_list(board.issues);
  out["archived"] = board.archived;
  out["keyPrefix"] = board.key_prefix;
  out["filter"] = board.filter;
  out["assignee"] = board.assignee;
  return out;
}

// With no owner, or "all", the total comes from counting files and only up to limit issues are
// read. A real owner needs the whole archive read, because the match is made on the finished card.
ArchivedIssues list_archived_issues(const fs::path& hub, std::uint64_t limit, const std::optional<std::string>& owner) {
  ArchivedIssues page;
  if (!owner || *owner == "all") {
    page.total = hub::numbered_json_files(hub::issue_archive_folder(hub)).size();
    // A limit of 0 asks for the total alone, so nothing is read.
    if (limit == 0) return page;
    for (const auto& summary : hub::read_archived_issues(hub, true, limit))
      page.issues.push_back(wire::issue_card(*summary, {}));
    return page;
  }
  for (const auto& summary : hub::read_archived_issues(hub, false, 0)) {
    wire::IssueView view = wire::issue_card(*summary, {});
    if (view.owner != *owner) continue;
    // Counted before the limit is applied: 5 matches with a limit of 2 give 2 cards and a total of
    // 5.
    ++page.total;
    if (page.issues.size() < limit) page.issues.push_back(std::move(view));
  }
  return page;
}

Json archived_issues_json(const ArchivedIssues& page) {
  Json out = Json::object();
  out["issues"] = card_list(page.issues);
  out["total"] = page.total;
  return out;
}

// Each number stands alone: one that fails is logged and skipped, and the rest go on. A repeated
// number is restored once, since its active file exists the second time.
std::vector<std::int64_t> restore_archived_issues(const fs::path& hub, std::span<const std::int64_t> numbers,
                                                  std::string_view by) {
  std::vector<std::int64_t> restored;
  std::error_code ec;
  if (!fs::is_directory(hub::issues_folder(hub), ec)) {
    system::log_line("issue", fmt::format("{} ticket(s) not restored in {}: no issues folder: {}", numbers.size(),
                                          hub_name(hub), ec ? ec.message() : std::string("it does not exist")));
    return restored;
  }
  for (std::int64_t number : numbers) {
    fs::path archived = hub::archived_issue_path(hub, number);
    fs::path active = hub::active_issue_path(hub, number);
    std::optional<hub::Issue> issue;
    // An issue that already has an active file is refused, as writing would replace that file with
    // the archived copy.
    if (fs::exists(archived, ec) && !fs::exists(active, ec)) issue = hub::read_issue_file(hub, archived);
    if (!issue) {
      system::log_line("issue",
                       fmt::format("#{} not restored: it is not in the archive, or already on the board", number));
      continue;
    }
    // Kept for the log line below, because the status is about to be overwritten.
    std::string old_status = issue->status;
    issue->extra.remove("starting");
    issue->extra.remove("startFailed");
    // The reason is logged before the removal, which would leave the pointer dangling.
    if (const Json* waiting = issue->extra.find("waitingOn")) {
      system::log_line("issue",
                       fmt::format("#{} waiting reason cleared on restore: {}", number, system::json_text(*waiting)));
      issue->extra.remove("waitingOn");
    }
    issue->status = "todo";
    // One reading serves both the update time and the note, so the two agree.
    double now = hub::issue_time_now();
    issue->updated = now;
    hub::Comment note;
    note.author = std::string(by);
    // The sentence is stored in the language in use now and does not follow a later switch.
    note.text = system::ui_is_korean() ? "보관함에서 보드로 되살렸습니다." : "Restored from the archive to the board.";
    note.time = now;
    note.app = true;
    issue->comments.push_back(std::move(note));
    // If this write fails the archive file has not been touched, and the restore can be tried
    // again.
    auto saved = hub::serialize_issue(hub, *issue, active);
    if (!saved) {
      system::log_line("issue", fmt::format("#{} could not be written back to the board: {}", number, saved.error()));
      continue;
    }
    hub::keep_saved_issue_summary(active, *saved);
    // A failed removal does not undo the restore: the number still counts as restored and both
    // files remain. remove also returns false without an error when the file was already gone,
    // hence the two messages. The archive entry leaves the cache only once its file is removed.
    if (!fs::remove(archived, ec) || ec)
      system::log_line("issue", fmt::format("#{} copied to the board but its archive file stayed: {}", number,
                                            ec ? ec.message() : std::string("it was already gone")));
    else
      hub::invalidate_hub_cache(archived);
    system::log_line("issue", fmt::format("#{} restored from the archive ({} -> todo){}", number, old_status,
                                          hub::by_suffix_text(by)));
    restored.push_back(number);
  }
  if (!restored.empty())
    system::log_line("issue", fmt::format("{} ticket(s) restored to the board in {}", restored.size(), hub_name(hub)));
  return restored;
}

}  // namespace bm::app::issues
