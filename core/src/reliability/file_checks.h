#pragma once
#include <filesystem>
#include <optional>

namespace bm::reliability {

// Lock, temporary, editor swap and backup files: names whose changes mean nothing.
bool is_scratch_file_name(const std::filesystem::path& path);

// When the path (relative to the checkout) was last written; for a path that is gone, the
// time of its nearest existing parent that still lies inside the checkout.
std::optional<std::filesystem::file_time_type> path_written_time(const std::filesystem::path& checkout,
                                                                 const std::filesystem::path& relative);

}  // namespace bm::reliability
