#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mission/hub_context.h"

namespace bm::mission {

// The files that the earlier work closest to a goal changed, from the repository's own
// history: commits whose subject starts with "[KEY-n]" are grouped by ticket, ranked
// against the goal by inverse document frequency, and their paths ranked in turn.

// Lower-cased words of 3 bytes or more (and their parts), and letter pairs of runs of
// non-ASCII letters; stop words and numbers left out.
std::vector<std::string> brief_terms(std::string_view text);
// The ticket keys and titles of the hub's issues that have a mission.
std::map<std::string, std::string> hub_ticket_titles(const Hub& hub);
std::vector<std::string> related_files(const std::filesystem::path& repo, std::string_view revision,
                                       std::string_view goal, const std::optional<std::string>& own_ticket,
                                       const std::map<std::string, std::string>& titles, std::size_t limit);
// The sentence for an agent's first prompt naming those files, or empty.
std::string mission_brief(const std::filesystem::path& repo, const Hub& hub, std::string_view goal,
                          const std::optional<std::string>& own_ticket);

}  // namespace bm::mission
