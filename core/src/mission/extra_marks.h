#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mission/mission_record.h"

namespace bm::mission {

// A mark whose value has another JSON type counts as absent.
std::optional<std::string> extra_text(const Mission& mission, std::string_view key);
bool extra_true(const Mission& mission, std::string_view key);
std::optional<std::int64_t> extra_integer(const Mission& mission, std::string_view key);

}  // namespace bm::mission
