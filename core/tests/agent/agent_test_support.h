#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"

namespace bm::agent::testing {

// The app log from here on: tests take a mark before acting and read what came after.
class LogWatch {
 public:
  LogWatch();
  std::string text() const;
  bool has(std::string_view needle) const { return text().find(needle) != std::string::npos; }
  std::size_t count(std::string_view needle) const;

 private:
  std::size_t m_start = 0;
};

// The keys of a JSON object in their order.
std::vector<std::string> json_keys(const Json& object);

void write_file(const std::filesystem::path& path, std::string_view text);
std::string read_file(const std::filesystem::path& path);
// An executable file that does nothing, as an installed agent tool looks on the path.
void make_executable(const std::filesystem::path& path);

}  // namespace bm::agent::testing
