// Whether the running program is a test build of itself: its file name ends in a dash
// and 16 hexadecimal digits and it lies in the build tree's `deps` folder.
#pragma once
#include <filesystem>
#include <optional>

namespace bm::system {

// The build tree's `test-logs` folder for a test build, none otherwise; computed once.
const std::optional<std::filesystem::path>& test_logs_dir();
// The same rule on a given executable path.
std::optional<std::filesystem::path> test_logs_dir_for(const std::filesystem::path& executable);

}  // namespace bm::system
