/*
 * Gives the agent tests their file and JSON helpers. The file functions forward to the shared ones
 * in bm::testing, and the key list is built here.
 */
#include "support/files.h"
#include "agent_test_support.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "system/log.h"

namespace bm::agent::testing {

std::string read_file(const std::filesystem::path& path) { return bm::testing::read_text(path); }

// The full bm::testing:: is needed: in this namespace a bare testing:: would mean
// bm::agent::testing, and the call would recurse.
void write_file(const std::filesystem::path& path, std::string_view text) { bm::testing::write_file(path, text); }

void make_executable(const std::filesystem::path& path) {
  bm::testing::write_executable(path, "#!/bin/sh\nexit 0\n");
}

std::vector<std::string> json_keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

}  // namespace bm::agent::testing
