#pragma once
#include <filesystem>

namespace bm::app {

// Removes the regular files directly in the folder last changed more than a day ago
// (screenshots and dropped files the window no longer needs); a missing folder is fine.
void sweep_stale_files(const std::filesystem::path& folder);

}  // namespace bm::app
