#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/app_log.h"
#include "system/json.h"

namespace bm::agent::testing {

// The app log from here on: tests take a mark before acting and read what came after.
using LogWatch = bm::testing::LogSince;

// The keys of a JSON object in their order.
std::vector<std::string> json_keys(const Json& object);

void write_file(const std::filesystem::path& path, std::string_view text);
std::string read_file(const std::filesystem::path& path);
// An executable file that does nothing, as an installed agent tool looks on the path.
void make_executable(const std::filesystem::path& path);

}  // namespace bm::agent::testing
