#include "support/files.h"
#include "agent_test_support.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "system/log.h"

namespace bm::agent::testing {

std::string read_file(const std::filesystem::path& path) { return bm::testing::read_text(path); }

void write_file(const std::filesystem::path& path, std::string_view text) { bm::testing::write_file(path, text); }

void make_executable(const std::filesystem::path& path) {
  write_file(path, "#!/bin/sh\nexit 0\n");
  ::chmod(path.c_str(), 0755);
}

LogWatch::LogWatch() : m_start(read_file(system::log_dir() / "brindlemor.log").size()) {}

std::string LogWatch::text() const {
  auto all = read_file(system::log_dir() / "brindlemor.log");
  return m_start <= all.size() ? all.substr(m_start) : all;
}

std::size_t LogWatch::count(std::string_view needle) const {
  auto all = text();
  std::size_t n = 0;
  for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++n;
  return n;
}

std::vector<std::string> json_keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

}  // namespace bm::agent::testing
