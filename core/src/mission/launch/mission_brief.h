// The brief of a mission's first prompt: the files that earlier work on the tickets
// closest to the goal changed, found in the repository's own history.
#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace bm::mission {

using TicketTitles = std::unordered_map<std::string, std::string>;

// Lower-cased words of 3 bytes or more (stop words and plain numbers dropped, each
// part of a dotted, dashed or slashed word before the whole), and the letter pairs of
// every run of non-ASCII letters. Repeats are kept.
std::vector<std::string> brief_terms(std::string_view text);

// Ticket key ("<prefix>-<number>") to title of every issue of the hub that has a mission.
TicketTitles hub_ticket_titles(const std::filesystem::path& hub);

// Git's standard output (invalid UTF-8 replaced) when it ran and succeeded; no time limit.
std::optional<std::string> git_output(const std::filesystem::path& repo, const std::vector<std::string>& args);

// At most limit paths, best first: those of the tickets whose commit subjects and issue
// titles share the goal's rarer terms, and tracked files named by the goal.
std::vector<std::string> related_files(const std::filesystem::path& repo, std::string_view revision,
                                       std::string_view goal, const std::optional<std::string>& own_ticket,
                                       const TicketTitles& titles, std::size_t limit);

// The sentence naming up to 8 related files, or empty when there are none. Always logged.
std::string mission_brief(const std::filesystem::path& repo, const std::filesystem::path& hub, std::string_view goal,
                          const std::optional<std::string>& own_ticket);

}  // namespace bm::mission
