#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace bm::mission {

// A fingerprint of a worktree's whole content, read without touching its own index:
// "<tree id> <base as given> <base commit>". Two fingerprints are of the same code when
// their tree ids (the first word) are equal. None when git fails or a submodule holds
// uncommitted work.
std::optional<std::string> fingerprint_mission_code(const std::filesystem::path& worktree,
                                                    const std::optional<std::string>& base);

}  // namespace bm::mission
