#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hub/mission_record.h"

namespace bm::mission {

// A mark whose value has another JSON type counts as absent.
std::optional<std::string> extra_text(const hub::Mission& mission, std::string_view key);
bool extra_true(const hub::Mission& mission, std::string_view key);
std::optional<std::int64_t> extra_integer(const hub::Mission& mission, std::string_view key);

}  // namespace bm::mission
