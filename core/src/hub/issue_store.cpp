/*
 * Reads, lists, creates and edits the issues of a hub, and derives the ticket keys shown for them.
 * Listings work on shared summaries taken through a cache and count how many files had to be read,
 * while edits work on whole issues. An edit reads the stored issue, changes a copy and saves it
 * wherever the issue now lives, active or archived. Lookups by mission build on the listings, and
 * ticket keys join a hub's prefix with the issue number found.
 */
#include "hub/issue_store.h"

#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>

#include "hub/app_events.h"
#include "hub/cached_reads.h"
#include "hub/hub_folders.h"
#include "hub/hub_issue.h"
#include "hub/hub_paths.h"
#include "hub/issue_reads.h"
#include "hub/issue_record.h"
#include "hub/issue_status.h"
#include "hub/record_scan.h"
#include "hub/hub_data.h"
#include "system/language.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::hub {
namespace {

namespace fs = std::filesystem;
using Summaries = std::vector<std::shared_ptr<const IssueSummary>>;

// The ascending sorts only run when a neighbour pair is out of order: listings in
// number order are almost always already sorted by id.
template <typename List, typename Id>
void sort_ascending(List& list, Id&& id) {
  // Equal neighbours count as out of order too, so only a strictly ascending list skips the sort.
  auto out_of_order = [&](const auto& a, const auto& b) { return id(a) >= id(b); };
  if (std::adjacent_find(list.begin(), list.end(), out_of_order) != list.end())
    std::sort(list.begin(), list.end(), [&](const auto& a, const auto& b) { return id(a) < id(b); });
}

std::int64_t summary_id(const std::shared_ptr<const IssueSummary>& s) { return s->id; }

std::vector<NumberedEntry> ascending_entries(const fs::path& folder) {
  std::vector<NumberedEntry> entries = numbered_json_entries(folder);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
  return entries;
}

// An existing archived file decides the place, whatever the issue's status, so editing or
// commenting on an archived issue does not bring it back. If the check itself fails, the active
// path is used.
fs::path write_target(const fs::path& hub, std::int64_t number) {
  fs::path archived = archived_issue_path(hub, number);
  std::error_code ec;
  if (fs::exists(archived, ec)) return archived;
  return active_issue_path(hub, number);
}

// Several issues can name the same mission; the lowest number wins, whatever the order of the
// list.
std::optional<std::int64_t> lowest_of(const Summaries& list, std::int64_t mission) {
  std::optional<std::int64_t> best;
  for (const auto& s : list)
    if (s->mission() == mission && (!best || s->id < *best)) best = s->id;
  return best;
}

}  // namespace

// Shared by the two full scans of the active folder, read_issues and read_issue_records. The mutex
// is not recursive, so code that holds it must not call either of them.
std::mutex& issue_scan_lock() {
  static std::mutex m;
  return m;
}

Summaries read_issues(const fs::path& hub) {
  Summaries list;
  std::atomic<std::uint64_t> parsed{0};
  {
    std::lock_guard lock(issue_scan_lock());
    fs::path folder = issues_folder(hub);
    // A folder that cannot be opened gives an empty list, not an error.
    system::UniqueFd dir = system::posix::open(folder, O_RDONLY | O_DIRECTORY).value_or(system::UniqueFd());
    if (dir) {
      std::vector<NumberedName> names = numbered_json_names(dir.get());
      std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
      list = read_summaries_listed<IssueSummary>(hub, folder, dir.get(), names, parsed, decode_issue_summary,
                                                 issue_summary_from_document, issue_summary_weight);
      // Files that gave no summary leave null slots, which must go before the sort below reads ids
      // through the pointers.
      std::erase(list, nullptr);
    }
    // The names were sorted by the number in the file name, but the list is promised by the id
    // inside the record, and the two may differ.
    sort_ascending(list, summary_id);
  }
  log_summary_reads(hub, "issue", list.size(), parsed.load());
  return list;
}

// Works from the caller's `memo`, which the scan gets along with a loader for the files it wants
// read. Unlike read_issues, it does not take the scan lock.
IssueListing sidebar_issue_scan(const fs::path& hub, IssueIndex& memo) {
  std::atomic<std::uint64_t> parsed{0};
  SidebarScan<IssueSummary> scan = sidebar_scan<IssueSummary>(
      issues_folder(hub), memo,
      [&](const fs::path& path, const FileStamp& stamp) { return load_issue_summary(hub, path, stamp, parsed); });
  std::sort(scan.records.begin(), scan.records.end(), [](const auto& a, const auto& b) { return a->id < b->id; });
  // Logged before the return, because the return moves the records out and their count would be
  // lost.
  log_summary_reads(hub, "issue", scan.records.size(), parsed.load());
  return {std::move(scan.records), scan.files, parsed.load()};
}

std::size_t archived_issue_count(const fs::path& hub) { return numbered_json_files(issue_archive_folder(hub)).size(); }

// `limit` counts only with `newest_first`; otherwise the whole archive is read. The limit picks
// files by modification time before any is opened, but the result is ordered by each issue's own
// `updated` time.
Summaries read_archived_issues(const fs::path& hub, bool newest_first, std::size_t limit) {
  std::vector<NumberedEntry> entries = numbered_json_entries(issue_archive_folder(hub));
  if (newest_first) {
    // A file whose time cannot be read counts as modified at the Unix epoch.
    using Time = std::pair<std::int64_t, std::int64_t>;
    std::vector<std::pair<Time, std::size_t>> order;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      struct stat st {};
      Time t{0, 0};
      if (::stat(entries[i].path.c_str(), &st) == 0) {
        t = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
        // The read below takes this stamp rather than asking the file again.
        if (S_ISREG(st.st_mode) && st.st_size > 0) entries[i].stamp = stamp_from_stat(st);
      }
      order.emplace_back(t, i);
    }
    // Files with equal times are ordered by higher number first, so the choice at the limit does
    // not vary between calls. With times 30, 10 and 20 and a limit of 2, the files of 30 and 20
    // are kept.
    std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first > b.first;
      return entries[a.second].number > entries[b.second].number;
    });
    std::vector<NumberedEntry> newest;
    // `order` holds each index once, so no entry is moved out twice.
    for (std::size_t k = 0; k < order.size() && k < limit; ++k) newest.push_back(std::move(entries[order[k].second]));
    entries = std::move(newest);
  }
  std::atomic<std::uint64_t> parsed{0};
  using Row = std::pair<std::int64_t, std::shared_ptr<const IssueSummary>>;
  std::vector<Row> rows = scan_entries_parallel(entries, [&](const NumberedEntry& e) -> std::optional<Row> {
    auto summary = load_issue_summary(hub, e.path, e.stamp, parsed);
    if (!summary) return std::nullopt;
    return Row{e.number, std::move(summary)};
  });
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    // `strong_order` ranks every double, NaN included. A plain comparison would break the ordering
    // that the sort relies on if a file held such a value.
    auto by_time = std::strong_order(a.second->updated, b.second->updated);
    if (by_time != 0) return by_time > 0;
    return a.first > b.first;
  });
  Summaries list;
  list.reserve(rows.size());
  for (auto& row : rows) list.push_back(std::move(row.second));
  return list;
}

// Gives whole issues that the caller owns. Files that cannot be read are left out, so the result
// may be shorter than the folder listing.
std::vector<Issue> read_issue_records(const fs::path& hub) {
  std::lock_guard lock(issue_scan_lock());
  std::vector<NumberedEntry> entries = ascending_entries(issues_folder(hub));
  std::vector<Issue> out = scan_entries_parallel(entries, [&](const NumberedEntry& e) -> std::optional<Issue> {
    auto shared = read_issue_cached(hub, e.path, e.stamp);
    if (!shared) return std::nullopt;
    return take_or_copy(std::move(shared));
  });
  sort_ascending(out, [](const Issue& issue) { return issue.id; });
  return out;
}

// Saves a caller's version of an issue under the same rules as a status change. The stored issue
// supplies the old status; if there is none, the old status is empty and the issue is treated as
// new. The caller's `updated` is always replaced.
[[nodiscard]] std::expected<Issue, std::string> write_issue(const fs::path& hub, const Issue& given) {
  std::int64_t n = given.id;
  std::optional<Issue> stored = read_hub_issue(hub, n);
  std::string old_status = stored ? stored->status : std::string();
  Issue copy = given;
  // Must run before the candidate and the stamps are worked out, or a copy without work times
  // would look like an issue whose work never started.
  if (stored) carry_issue_work_times(copy.extra, stored->extra);
  apply_issue_wait_rules(copy, old_status, "", MoveReason::ByHand);
  double now = issue_time_now();
  copy.updated = now;
  auto [found, candidate] = work_start_candidate(hub, copy, old_status);
  stamp_issue_work_times(copy.extra, n, old_status, copy.status, now, candidate, found);
  fs::path target = write_target(hub, n);
  auto saved = serialize_issue(hub, copy, target);
  if (!saved) return std::unexpected(saved.error());
  // Done right after the save and before settling, which may return early with an error although
  // the file is already written.
  keep_saved_issue_summary(target, *saved);
  return settle_issue_after_save(hub, std::move(copy), old_status);
}

// The title is trimmed and must not be blank, while the body is kept as given. Without an author
// the issue starts with no comments.
[[nodiscard]] std::expected<Issue, std::string> create_issue(const fs::path& hub, std::string_view title_in, std::string_view body,
                                               std::string_view author) {
  std::string title(system::trim(title_in));
  if (title.empty()) return std::unexpected(std::string("An issue needs a title."));
  std::string hub_name = system::utf8_lossy(hub.filename().native());
  double now = issue_time_now();
  Issue issue;
  issue.title = title;
  issue.body = std::string(body);
  issue.status = "todo";
  issue.created = now;
  issue.updated = now;
  if (!author.empty()) {
    Comment created;
    created.author = std::string(author);
    created.text = system::ui_is_korean() ? "이슈를 만들었습니다." : "Created the issue.";
    created.time = now;
    created.app = true;
    issue.comments.push_back(std::move(created));
  }
  // The number is known only once it is claimed, so the record is encoded inside the callback with
  // the number already in it. The file's content and its name then agree from the first write.
  auto number = claim_issue_number(hub, hub_name, [&](std::int64_t n) {
    issue.id = n;
    return encode_issue(issue);
  });
  if (!number) return std::unexpected(number.error());
  issue.id = *number;
  // The claim wrote the whole record; only the caches of a file at that name are dropped.
  invalidate_hub_cache(active_issue_path(hub, issue.id));
  system::log_line("issue",
                   fmt::format("#{} created{} (title {} chars, body {} chars)", issue.id, by_suffix_text(author),
                               system::utf8_char_count(title), system::utf8_char_count(body)));
  std::string key = fmt::format("{}-{}", ticket_prefix(hub), issue.id);
  emit_app_event(hub, "issue.created", fmt::format("{} created: {}", key, title), key, system::trim(author));
  return issue;
}

[[nodiscard]] std::expected<Issue, std::string> add_issue_comment(const fs::path& hub, std::int64_t number, std::string_view author,
                                                    std::string_view text_in, bool app) {
  std::string text(system::trim(text_in));
  if (text.empty())
    return std::unexpected(std::string(system::ui_is_korean() ? "댓글이 비어 있습니다." : "The comment is empty."));
  // The comment is added to the stored issue, not to one held by the caller, so other fields keep
  // their saved values.
  std::optional<Issue> issue = read_hub_issue(hub, number);
  if (!issue) return std::unexpected(fmt::format("There is no issue #{}.", number));
  double now = issue_time_now();
  Comment comment;
  comment.author = std::string(author);
  comment.text = text;
  comment.time = now;
  comment.app = app;
  comment.extra.set("timed", true);
  issue->comments.push_back(std::move(comment));
  issue->updated = now;
  auto saved = serialize_issue(hub, *issue, write_target(hub, number));
  if (!saved) return std::unexpected(saved.error());
  system::log_line("issue", fmt::format("#{} commented{} ({} chars, {} comments now)", number, by_suffix_text(author),
                                        system::utf8_char_count(text), issue->comments.size()));
  // Mentions are routed only after the save succeeded and only for comments not made by the app.
  // The text is already trimmed, so " @name" counts, but an @ further into the text does not.
  if (!app && text.starts_with('@'))
    route_mentions(hub_data_dir(hub), hub, author, text, fmt::format("issue:{}", number));
  return std::move(*issue);
}

// Splits the name into words of ASCII letters and digits and builds a prefix in capitals.
// "BlueMoon" gives BM, "my-cool_app" gives MCA and "server" gives SER. A name with no usable word,
// such as one written wholly in Korean, gives BM.
std::string derive_ticket_prefix(std::string_view name) {
  std::vector<std::string> words;
  std::string current;
  auto end_word = [&] {
    if (!current.empty()) words.push_back(std::move(current));
    current.clear();
  };
  for (char c : name) {
    bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z', digit = c >= '0' && c <= '9';
    if (!lower && !upper && !digit) {
      end_word();
      continue;
    }
    // Only a capital after a small letter starts a new word, so "HTTPServer" stays one word and
    // gives HTT.
    if (upper && !current.empty() && current.back() >= 'a' && current.back() <= 'z') end_word();
    current += c;
  }
  end_word();
  // Words that start with a digit are dropped, so "2048 game" becomes GAM. Indexing `w[0]` is
  // valid because empty words are never added.
  std::erase_if(words, [](const std::string& w) { return w[0] >= '0' && w[0] <= '9'; });
  if (words.empty()) return "BM";
  std::string prefix;
  // One word lends its first three letters or digits; several lend one initial each, from the
  // first four at most.
  if (words.size() == 1)
    prefix = words[0].substr(0, 3);
  else
    for (std::size_t i = 0; i < words.size() && i < 4; ++i) prefix += words[i][0];
  for (char& c : prefix)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return prefix;
}

// A stored prefix is used as written, apart from trimming, and is not forced to capitals. A
// missing, blank or non-UTF-8 file falls back to the project name.
std::string ticket_prefix(const fs::path& hub) {
  if (auto bytes = read_file_bytes(hub / kTicketPrefixFile); bytes && system::is_valid_utf8(*bytes)) {
    std::string_view stored = system::trim(*bytes);
    if (!stored.empty()) return std::string(stored);
  }
  return derive_ticket_prefix(hub_project_name(hub));
}

std::optional<std::int64_t> find_issue_number(const fs::path& hub, std::int64_t mission) {
  return lowest_of(read_issues(hub), mission);
}

// The archive is read only when no active issue has the mission, so active #12 wins over archived
// #3. The 0 passed as the limit has no effect, because `newest_first` is false.
std::optional<std::int64_t> find_issue_number_with_archive(const fs::path& hub, std::int64_t mission) {
  if (auto active = find_issue_number(hub, mission)) return active;
  return lowest_of(read_archived_issues(hub, false, 0), mission);
}

// Looks at active issues only, so a mission whose issue is archived has no key here.
std::optional<std::string> issue_ticket_key(const fs::path& hub, std::int64_t mission) {
  auto n = find_issue_number(hub, mission);
  if (!n) return std::nullopt;
  return fmt::format("{}-{}", ticket_prefix(hub), *n);
}

// For "Waiting for mission 42 to merge" the result is the ticket key of the issue for mission 42,
// such as BM-7, or "#42" when no active issue has it. Only the first "mission " is tried, in small
// letters, so "mission one, mission 5" gives nothing.
std::optional<std::string> mission_label_in_text(const fs::path& hub, std::string_view text) {
  constexpr std::string_view kWord = "mission ";
  std::size_t at = text.find(kWord);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + kWord.size());
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  std::int64_t n = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + digits, n);
  // A run of digits too long for 64 bits ends up here and gives no label.
  if (error != std::errc()) return std::nullopt;
  if (auto key = issue_ticket_key(hub, n)) return key;
  return fmt::format("#{}", n);
}

}  // namespace bm::hub
