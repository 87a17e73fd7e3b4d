#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hub/issue_record.h"
#include "hub/issue_wire.h"
#include "hub/record_scan.h"

namespace bm::hub {

// The issues of a hub: issues/<n>.json, issues/archive/<n>.json and `ticket-prefix`.
// Between threads and programs the store relies on exclusive creation for new numbers
// and on whole-file renames for writes; it takes no lock file.

// Held for the whole of a full read of an issues folder; taken before the summary
// cache's lock, never after it.
std::mutex& issue_scan_lock();

// Every active issue, lowest number first.
std::vector<std::shared_ptr<const IssueSummary>> read_issues(const std::filesystem::path& hub);

using IssueIndex = std::map<std::int64_t, SidebarMemoEntry<IssueSummary>>;
struct IssueListing {
  std::vector<std::shared_ptr<const IssueSummary>> issues;  // lowest number first
  std::size_t files = 0;                                     // numbered files listed
  std::uint64_t parsed = 0;                                  // files read from disk
};
// As read_issues without the scan lock; the caller's memo is replaced by what was read,
// and emptied when the folder cannot be listed.
IssueListing sidebar_issue_scan(const std::filesystem::path& hub, IssueIndex& memo);

// Archived issues, newest `updated` first (ties: higher number first); with
// `newest_first` only the `limit` files modified last are read.
std::vector<std::shared_ptr<const IssueSummary>> read_archived_issues(const std::filesystem::path& hub,
                                                                       bool newest_first, std::size_t limit);
// The "<number>.json" files of the archive, unread; a missing folder counts 0.
std::size_t archived_issue_count(const std::filesystem::path& hub);

// Every active issue as a whole record, lowest number first.
std::vector<Issue> read_issue_records(const std::filesystem::path& hub);

// Saves the issue under the status rules; gives the issue as finally stored.
[[nodiscard]] std::expected<Issue, std::string> write_issue(const std::filesystem::path& hub, const Issue& issue);
[[nodiscard]] std::expected<Issue, std::string> create_issue(const std::filesystem::path& hub, std::string_view title,
                                               std::string_view body, std::string_view author);
[[nodiscard]] std::expected<Issue, std::string> add_issue_comment(const std::filesystem::path& hub, std::int64_t number,
                                                    std::string_view author, std::string_view text, bool app);

std::string ticket_prefix(const std::filesystem::path& hub);
std::string derive_ticket_prefix(std::string_view name);

std::optional<std::int64_t> find_issue_number(const std::filesystem::path& hub, std::int64_t mission);
std::optional<std::int64_t> find_issue_number_with_archive(const std::filesystem::path& hub, std::int64_t mission);
std::optional<std::string> issue_ticket_key(const std::filesystem::path& hub, std::int64_t mission);
// The mission a text names after "mission ", as its issue's ticket key or "#<n>".
std::optional<std::string> mission_label_in_text(const std::filesystem::path& hub, std::string_view text);

}  // namespace bm::hub
