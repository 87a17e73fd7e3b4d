#pragma once
#include <expected>
#include <filesystem>
#include <system_error>

namespace bm::system {

// Moves a file or symbolic link to `to`, making its folders first and replacing what is
// there. A rename where it can; across file systems a copy, then the original removed.
// All or nothing: when the copy or the removal fails, the copy is taken away again and
// the file stays where it was. A folder is only ever renamed.
[[nodiscard]] std::expected<void, std::error_code> move_file(const std::filesystem::path& from,
                                                             const std::filesystem::path& to);

}  // namespace bm::system
