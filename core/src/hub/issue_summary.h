#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/thin_text.h"
#include "system/json.h"

namespace bm::hub {

struct IssueWire;

// The board column as a small code; `other` keeps its text in the rare record.
enum class IssueStatusCode : std::uint8_t { todo = 0, waiting = 1, doing = 2, review = 3, done = 4, other = 5 };

// The fields most issues leave unset, allocated only when one of them is set.
struct IssueRareFields {
  std::string status_text;                                            // status code `other`
  std::optional<std::string> assignee, author, waiting_on, starting;  // texts that could not be interned
  std::optional<std::int64_t> mission;                                // a link outside 1..2^31-1
  std::optional<std::vector<std::string>> labels;
  std::optional<Json> due;
  std::optional<std::string> retried;
  std::optional<bool> start_failed;
  std::optional<bool> goal_loop;
  bool operator==(const IssueRareFields&) const = default;
};

// The rare record boxed, or nothing (and the record dropped) when every field has its
// default.
std::unique_ptr<const IssueRareFields> box_rare_fields(IssueRareFields fields);

// What the summary cache keeps of one issue file for boards and lists: immutable and
// shared. Repeated short texts are ids into the process-wide short-text table.
struct IssueSummary {
  ThinText title;
  std::int64_t id = 0;
  double created = 0;
  double updated = 0;
  std::uint32_t comment_count = 0;
  // The linked mission when it lies in 1..2^31-1, else 0 (a link outside that range sits
  // in the rare record).
  std::uint32_t mission_inline = 0;
  // Bits 0-13 assignee id, 14-27 author id, 28-41 waitingOn id, 42-55 starting id,
  // 56-59 status code, 60-61 unseen (0 absent, 1 no, 2 yes), 62 follows.
  std::uint64_t packed = 0;
  std::unique_ptr<const IssueRareFields> rare;

  // Texts are views into the summary or the short-text table, valid while the summary lives.
  IssueStatusCode status_code() const;
  std::string_view status() const;
  std::string_view assignee() const;
  // The issue's author, else the first comment's.
  std::optional<std::string_view> author() const;
  std::optional<std::int64_t> mission() const;
  std::optional<bool> unseen() const;
  bool follows() const;
  std::optional<std::string_view> waiting_on() const;
  std::optional<std::string_view> starting() const;
  const std::optional<std::vector<std::string>>& labels() const;
  const std::optional<Json>& due() const;
  const std::optional<std::string>& retried() const;
  std::optional<bool> start_failed() const;
  std::optional<bool> goal_loop() const;
};

IssueSummary pack_issue_summary(IssueWire wire);
// 120 bytes plus the title, and the rare record's allocations when it exists.
std::uint64_t issue_summary_weight(const IssueSummary& summary);

// The bytes of an issue file decoded strictly into its summary; the error names the
// line and column.
[[nodiscard]] std::expected<IssueSummary, std::string> decode_issue_summary(std::string_view bytes);
// The same from an already parsed document.
[[nodiscard]] std::expected<IssueSummary, std::string> issue_summary_from_document(const Json& document);

}  // namespace bm::hub
