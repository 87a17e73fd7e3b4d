#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hub/issue_record.h"
#include "hub/issue_wire.h"
#include "system/json.h"

namespace bm::app::wire {

// One issue as the board and the issue commands send it to the window. Built fresh
// from the stored issue for each answer; nothing refers back to the file.
struct IssueView {
  std::int64_t id = 0;
  std::string title;
  std::string body;
  std::string status;
  std::string assignee;
  std::int64_t updated = 0;  // milliseconds since 1970
  std::uint64_t comments = 0;
  bool unseen = false;
  std::optional<std::int64_t> mission;
  std::vector<std::string> labels;
  std::string owner = "me";
  bool suggested = false;
  std::optional<std::string> waiting_on;
  std::optional<std::string> starting;
  bool start_failed = false;
  std::optional<std::string> retried;
  std::optional<std::string> progress;
  bool resting = false;
  std::optional<std::string> due;
  bool goal_loop = false;
};

// A hub time (seconds since 2001-01-01 UTC) as whole milliseconds since 1970, rounded
// half away from zero, saturated; not a number gives 0.
std::int64_t view_millis(double hub_seconds);

// "me", "other" or an agent tool's display name, for a stored assignee text.
std::string issue_owner(std::string_view assignee, std::span<const std::string> people);

// The view with the issue's whole body; `issue_view_with_bots` leaves the body out,
// as the board and archive cards do.
IssueView issue_view(const hub::Issue& issue, std::span<const std::string> bot_names);
IssueView issue_view_with_bots(const hub::Issue& issue, std::span<const std::string> bot_names);

// The same card from the listing summary that boards and archive pages read.
IssueView issue_card(const hub::IssueSummary& issue, std::span<const std::string> bot_names);

// The compact record: keys in fixed order, empty, absent and false values left out.
Json issue_view_json(const IssueView& view);
std::string serialize_issue_view(const IssueView& view);

}  // namespace bm::app::wire
