#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/issue_summary.h"
#include "system/json.h"

namespace bm::hub {

// The board column of an issue: the five known words as codes, any other text kept.
struct BoardStatus {
  using Code = IssueStatusCode;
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
  bool operator==(const Shape&) const = default;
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
  bool operator==(const IssueWire&) const = default;
};

[[nodiscard]] std::expected<IssueWire, std::string> decode_issue_wire(std::string_view text);
[[nodiscard]] std::expected<IssueWire, std::string> issue_wire_from_document(const Json& document);

}  // namespace bm::hub
