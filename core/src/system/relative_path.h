// The rule for a relative path that must stay inside its folder, shared by every place
// that takes such a path from the window.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::system {

// The components of the path with "/" between them; nothing when it is empty, absolute,
// a drive path, holds a NUL or a backslash, has an empty, "." or ".." component, or names
// `.git` (any case, trailing dots and blanks ignored).
[[nodiscard]] std::optional<std::vector<std::string>> split_relative_path(std::string_view path);

}  // namespace bm::system
