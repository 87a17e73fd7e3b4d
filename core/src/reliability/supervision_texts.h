// How failure texts of agent tools and projects read, for callers that sort failures.
#pragma once
#include <string_view>

namespace bm::reliability {

// The lower-cased text says something was not found.
bool looks_not_found(std::string_view lower);
// The failure says the project, or its folder, is missing.
bool is_missing_project_message(std::string_view lower, std::string_view text);

}  // namespace bm::reliability
