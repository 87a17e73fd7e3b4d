#pragma once
#include <filesystem>
#include <string>

namespace bm::mission {

// The approval level: "tools", "ask" or "all". BRINDLEMOR_APPROVAL when it is one of
// the three words, else the trimmed content of the folder's `approval` file when it is
// one, else "ask".
std::string approval_mode(const std::filesystem::path& folder);

}  // namespace bm::mission
