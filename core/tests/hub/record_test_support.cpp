/*
 * Implements the file, log and JSON helpers of the record tests, leaving file access and log
 * reading to the general support functions and keeping no state of its own.
 */
#include "record_test_support.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/files.h"
#include "system/log.h"

namespace bm::testing {

std::string read_bytes(const std::filesystem::path& path) { return read_text(path); }

void write_bytes(const std::filesystem::path& path, std::string_view bytes) { write_file(path, bytes); }

std::string fixture(std::string_view area, std::string_view name) {
  auto path = source_path(fmt::format("core/tests/{}/fixtures/{}", area, name));
  // Checked first so that a mistyped name fails with the full path in the message.
  if (!std::filesystem::exists(path)) throw std::runtime_error("missing fixture " + path.string());
  return read_bytes(path);
}

// Counts over the whole log text, including lines from earlier tests, so use a needle unique to
// the test or compare counts before and after. The search moves on by one character, so
// overlapping matches count: "aa" is found twice in "aaa".
std::size_t log_count(std::string_view needle) {
  std::string log = app_log_text();
  std::size_t count = 0;
  for (std::size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++count;
  return count;
}

std::string folder_listing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  // The order of a directory iterator is unspecified.
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += n + "\n";
  return out;
}

// `value` is parsed too, so a string needs its own quotes inside the text.
std::string with_key(std::string_view object, std::string_view key, std::string_view value) {
  Json document = Json::parse(object);
  document[std::string(key)] = Json::parse(value);
  return document.dump();
}

// Only the top level is freed from order; a nested object is compared as its dumped text.
std::map<std::string, std::string> members_of(std::string_view object) {
  std::map<std::string, std::string> members;
  const Json document = Json::parse(object);
  for (auto it = document.begin(); it != document.end(); ++it) members.emplace(it.key(), it.value().dump());
  return members;
}

}  // namespace bm::testing
