#pragma once
#include <filesystem>

namespace bm::app {

// Removes the files directly in the folder (links to files included) last changed more
// than a day ago: screenshots and dropped files the window no longer needs. A missing
// folder is fine.
void sweep_stale_files(const std::filesystem::path& folder);

}  // namespace bm::app
