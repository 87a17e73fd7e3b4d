#pragma once
// Helpers shared by the hub and mission record tests.
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "support/app_log.h"
#include "system/json.h"

namespace bm::testing {

// The bytes of a fixture file under core/tests/<area>/fixtures/ of the source tree.
std::string fixture(std::string_view area, std::string_view name);
std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, std::string_view bytes);
std::size_t log_count(std::string_view needle);
// The names in a folder, sorted (temporary files included).
std::string folder_listing(const std::filesystem::path& folder);

// The JSON object text `object` with `key` set to the JSON text `value` (added last when
// new, else replaced in place).
std::string with_key(std::string_view object, std::string_view key, std::string_view value);
// An object's keys with their compact values, whatever their order.
std::map<std::string, std::string> members_of(std::string_view object);

}  // namespace bm::testing
