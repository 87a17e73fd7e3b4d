#pragma once
#include <expected>
#include <filesystem>
#include <string>

#include "hub/issue_record.h"
#include "hub/mission_record.h"

namespace bm::hub {

// Brings the mission's board card in step with the mission: column, title, description,
// assignee and work times; makes a card when there is none and deletes surplus ones.
// Gives the card as it now stands; failures are logged here.
[[nodiscard]] std::expected<hub::Issue, std::string> keep_issue_in_step(const std::filesystem::path& hub_folder,
                                                          const Mission& mission);

// The column the mission's card belongs in: todo, doing, review, waiting or done.
std::string mission_issue_column(const Mission& mission);
// `displayTitle` trimmed when it is text and not empty, else `title`.
std::string mission_shown_title(const Mission& mission);
// The goal, then one "<n>. <text>" line per criterion after an empty line.
std::string mission_issue_body(const Mission& mission);

}  // namespace bm::hub
