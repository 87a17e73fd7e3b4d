#include "record_test_support.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "system/log.h"

namespace bm::testing {

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string fixture(std::string_view area, std::string_view name) {
  const char* root = std::getenv("BM_SOURCE_DIR");
  if (!root) throw std::runtime_error("BM_SOURCE_DIR is not set");
  auto path = std::filesystem::path(root) / "core" / "tests" / std::string(area) / "fixtures" / std::string(name);
  if (!std::filesystem::exists(path)) throw std::runtime_error("missing fixture " + path.string());
  return read_bytes(path);
}

std::size_t log_count(std::string_view needle) {
  std::string log = app_log_text();
  std::size_t count = 0;
  for (std::size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++count;
  return count;
}

std::string folder_listing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += n + "\n";
  return out;
}

std::string with_key(std::string_view object, std::string_view key, std::string_view value) {
  Json document = Json::parse(object);
  document[std::string(key)] = Json::parse(value);
  return document.dump();
}

std::map<std::string, std::string> members_of(std::string_view object) {
  std::map<std::string, std::string> members;
  const Json document = Json::parse(object);
  for (auto it = document.begin(); it != document.end(); ++it) members.emplace(it.key(), it.value().dump());
  return members;
}

}  // namespace bm::testing
