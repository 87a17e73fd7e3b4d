#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bot/watch_command.h"
#include "bot/watch_record.h"

namespace bm::bot {

// The watch's branch names: trimmed, checked, at most 20. "origin/..." names a remote branch.
std::vector<std::string> watch_refs(const BotWatch& watch);

// A commit id: 40 or more hexadecimal digits once trimmed.
bool is_commit_id(std::string_view text);

// Read straight from the git folder, without running git: the loose ref file first
// (one "ref:" step for a branch), then packed-refs.
std::optional<std::string> read_branch_head(const std::filesystem::path& git_dir, std::string_view name);
std::optional<std::string> read_ref_id(const std::filesystem::path& git_dir, std::string_view full_name);
std::optional<std::string> packed_ref_commit(const std::filesystem::path& git_dir, std::string_view full_name);

// The stamp of packed-refs, then "|<name>=<stamp of its loose file>" per branch.
std::string refs_stamp(const std::filesystem::path& git_dir, const std::vector<std::string>& names);
// refs_stamp of the watch's local branches in the project's git folder; empty without any.
std::string refs_fingerprint(const std::optional<std::filesystem::path>& project, const BotWatch& watch);

// "git ls-remote origin refs/heads/<name>..." under the probe runner, never prompting.
ChildResult list_remote_heads(const std::filesystem::path& project, const std::vector<std::string>& names);
// The next ("origin/<branch>", id) of an ls-remote listing; other lines are skipped.
std::optional<std::pair<std::string, std::string>> next_remote_head(std::string_view& lines);
std::map<std::string, std::string> parse_remote_heads(std::string_view listing);

// Records the head in `keep`; the change line "[ref:<name>] <old>..<new>" when it moved
// since `seen`, none on first sight or when it stayed.
std::optional<std::string> note_ref_head(std::string_view bot, const std::string& name, const std::string& id,
                                         const std::map<std::string, std::string>& seen,
                                         std::map<std::string, std::string>& keep);

// The background item that lists remote heads: U+0001, "refs ", the names.
std::string remote_refs_probe(const std::vector<std::string>& names);

// The "owner/name" GitHub repository of the project's origin, remembered per folder
// for the life of the process (a folder without one too).
std::optional<std::string> github_repo_of(const std::filesystem::path& project);

}  // namespace bm::bot
