#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace bm::reliability {

// "fallback.mission.<from>.<to>" for two different engines that can take missions.
std::optional<std::string> fallback_event_name(std::string_view from, std::string_view to);

}  // namespace bm::reliability
