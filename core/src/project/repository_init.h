#pragma once
#include <filesystem>

namespace bm::project {

// The name and address our own commits carry.
inline constexpr const char* kProductName = "Brindlemor";
inline constexpr const char* kProductCommitterEmail = "brindlemor@localhost";

// Makes the folder a ready repository: `git init -b main` when it has no `.git`; the
// default instruction files in the data folder's language and an "Initial commit" when
// HEAD does not resolve; the work branch when it is missing. Every failure is only
// logged; callers look for `.git` afterwards.
void init_project_repository(const std::filesystem::path& folder, const std::filesystem::path& data);

}  // namespace bm::project
