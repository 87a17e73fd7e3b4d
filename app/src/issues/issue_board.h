#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"
#include "wire/issue_view.h"

namespace bm::app::issues {

// A project's whole board, bodies left out; the window filters it itself.
struct BoardView {
  std::vector<wire::IssueView> issues;
  std::uint64_t archived = 0;
  std::string key_prefix;
  std::string filter;
  std::string assignee;
};
[[nodiscard]] std::expected<BoardView, std::string> build_board(const std::filesystem::path& hub);
Json board_view_json(const BoardView& board);

// One page of the archive, optionally only one owner's issues, with the pager's total.
struct ArchivedIssues {
  std::vector<wire::IssueView> issues;
  std::uint64_t total = 0;
};
ArchivedIssues list_archived_issues(const std::filesystem::path& hub, std::uint64_t limit,
                                    const std::optional<std::string>& owner);
Json archived_issues_json(const ArchivedIssues& page);

// Archived issues back onto the board as todo; gives the numbers restored, in order.
std::vector<std::int64_t> restore_archived_issues(const std::filesystem::path& hub,
                                                  std::span<const std::int64_t> numbers, std::string_view by);

}  // namespace bm::app::issues
