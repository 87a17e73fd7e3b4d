#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace bm::mission {

// Deletes a mission whose worktree is gone: its file and its files folder. The issues it
// worked on go back to "todo" (a "done" issue stays done) and no longer name it.
[[nodiscard]] std::expected<void, std::string> remove_mission_keep_issues(const std::filesystem::path& hub,
                                                                          std::int64_t mission);

}  // namespace bm::mission
