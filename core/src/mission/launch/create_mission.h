#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "hub/issue_record.h"
#include "hub/mission_record.h"
#include "mission/hub_context.h"

namespace bm::mission {

// A new planning mission for a goal, linked to the issue it comes from when given; it is
// queued and starts nothing.
[[nodiscard]] std::expected<hub::Mission, std::string> create_mission(const Hub& hub, std::string_view goal,
                                                   const std::optional<hub::Issue>& issue);

// The branch the project's missions merge into: the hub's `target` when it is an
// existing branch, else the checked-out branch, but never a main branch: the protected
// work branch (made when missing) stands in for it.
[[nodiscard]] std::expected<std::string, std::string> mission_base_branch(const Hub& hub);

// Makes the work branch when it does not exist locally (with the open missions of earlier
// work branches moved onto it); logs a note under "protected-branch". Gives its name.
[[nodiscard]] std::expected<std::string, std::string> ensure_work_branch(const Hub& hub, const std::string& work_branch,
                                                           const std::string& note);

// The next mission number: one above the highest "<n>.json" in `missions` that no other
// creator took, whose file is created with the record's whole content for it (`record(n)`),
// so that a creator killed midway leaves no empty record behind.
[[nodiscard]] std::expected<std::int64_t, std::string> reserve_mission_number(const Hub& hub,
                                                                const std::function<std::string(std::int64_t)>& record);

// At most 60 characters; a longer text is cut to 60 and ends in "…".
std::string mission_title_from(std::string_view text);
// The text up to the first line feed, without a carriage return before it.
std::string_view first_text_line(std::string_view text);
// Unicode scalar values in valid UTF-8.
std::size_t char_count(std::string_view text);
// The bytes of the first `chars` characters.
std::size_t utf8_prefix_bytes(std::string_view text, std::size_t chars);

}  // namespace bm::mission
