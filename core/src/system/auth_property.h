#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace bm::system {

// The value of the first white-space-separated "name=value" token whose name matches
// (ASCII case-insensitive), with double quotes trimmed and ASCII lower case; nothing
// when no token matches.
std::optional<std::string> auth_property_value(std::string_view text, std::string_view name);

}  // namespace bm::system
