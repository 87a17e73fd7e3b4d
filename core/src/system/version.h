#pragma once
#include <string_view>

namespace bm::system {

// The release both programs report; the companion prints it for --version.
inline constexpr std::string_view kVersion = "0.1.0";

}  // namespace bm::system
