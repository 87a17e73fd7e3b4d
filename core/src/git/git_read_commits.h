#pragma once
// Commit content read from loose objects only; anything the object database could make
// git see otherwise (alternates, grafts, a shallow clone, replace refs, packs) refuses.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/output.h"
#include "git/repo_discovery.h"

namespace bm::git {

std::optional<std::string> read_loose_commit(const std::string& common_dir, std::string_view id);
// The parent ids in the order the commit lists them.
std::optional<std::vector<std::string>> commit_parents(const std::string& common_dir, std::string_view id);

enum class Ancestry { no, yes, unreadable };
Ancestry is_ancestor(const std::string& common_dir, std::string_view ancestor, std::string_view descendant);
std::optional<std::string> commit_message(const std::string& common_dir, std::string_view id);
// "rev-parse --verify <name>^<N>" with N of one or two digits.
std::optional<GitOutput> answer_nth_parent(const RepoLayout& layout, std::string_view text);

}  // namespace bm::git
