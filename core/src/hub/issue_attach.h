#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "hub/issue_record.h"

namespace bm::hub {

// Copies (staged files: moves) the given files into the issue's folder of the issue
// files area and lists them in the issue's `attachments`. Gives the issue as saved, or
// unchanged when nothing was attached, with the cleaned names of the files skipped.
// Callers pass only paths they accepted.
[[nodiscard]] std::expected<std::pair<Issue, std::vector<std::string>>, std::string> attach_issue_files(
    const std::filesystem::path& hub, Issue issue, const std::vector<std::filesystem::path>& paths);

// The issue's `attachments` entries that are still regular files inside the hub or the
// issue's own folder, in listed order.
std::vector<std::string> issue_attachments(const std::filesystem::path& hub, const Issue& issue);

}  // namespace bm::hub
