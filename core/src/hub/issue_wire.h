#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"

namespace bm::hub {

// The board column of an issue: the five known words as codes, any other text kept.
struct BoardStatus {
  enum class Code : std::uint8_t { todo, waiting, doing, review, done, other };
  Code code = Code::other;
  std::string other;  // only for Code::other
  std::string_view text() const;
  bool operator==(const BoardStatus&) const = default;
};
BoardStatus board_status_from_text(std::string_view text);

// One comment of the summary form: who wrote it and when; its text is only checked.
struct Shape {
  std::optional<std::string> author;
  double time = 0;
};

// The 19-key summary form of an issue file, through which boards and lists read issues
// without keeping descriptions or comment texts. Other keys are skipped.
struct IssueWire {
  std::int64_t id = 0;
  std::string title;
  BoardStatus status;
  std::string assignee;
  double created = 0;
  double updated = 0;
  std::vector<Shape> comments;
  std::optional<std::string> author;
  std::optional<bool> unseen;
  std::optional<std::int64_t> mission;
  std::optional<std::vector<std::string>> labels;
  bool follows = false;
  std::optional<std::string> waiting_on;
  std::optional<Json> due;
  std::optional<std::string> starting;
  std::optional<bool> start_failed;
  std::optional<std::string> retried;
  std::optional<bool> goal_loop;
};

std::expected<IssueWire, std::string> decode_issue_wire(std::string_view text);
std::expected<IssueWire, std::string> issue_wire_from_document(const Json& document);

// The fields of a summary that most issues leave unset, held apart so that a plain
// issue costs one small record.
struct IssueSummaryExtra {
  std::string other_status;
  std::optional<std::vector<std::string>> labels;
  std::optional<std::string> waiting_on;
  std::optional<Json> due;
  std::optional<std::string> starting;
  std::optional<std::string> retried;
  std::optional<bool> start_failed;
  std::optional<bool> goal_loop;
};

// What the hub keeps of one issue for boards and lists: immutable, shared with the
// summary cache.
struct IssueSummary {
  std::int64_t id = 0;
  std::string title;
  std::string assignee;
  std::optional<std::string> author;  // the issue's author, else the first comment's
  double created = 0;
  double updated = 0;
  std::uint32_t comment_count = 0;
  std::optional<std::int64_t> mission;
  std::optional<bool> unseen;
  bool follows = false;
  BoardStatus::Code status_code = BoardStatus::Code::other;
  std::unique_ptr<const IssueSummaryExtra> extra;

  std::string_view status() const;
  const std::optional<std::vector<std::string>>& labels() const;
  const std::optional<std::string>& waiting_on() const;
  const std::optional<Json>& due() const;
  const std::optional<std::string>& starting() const;
  const std::optional<std::string>& retried() const;
  std::optional<bool> start_failed() const;
  std::optional<bool> goal_loop() const;
};

IssueSummary summarize_issue(IssueWire wire);
// 120 bytes plus the title, and the extra block's allocations when it exists.
std::uint64_t issue_summary_weight(const IssueSummary& summary);

// The bytes of an issue file decoded strictly into its summary; the error names the
// line and column.
std::expected<IssueSummary, std::string> decode_issue_summary(std::string_view bytes);
// The same from an already parsed document.
std::expected<IssueSummary, std::string> issue_summary_from_document(const Json& document);

}  // namespace bm::hub
