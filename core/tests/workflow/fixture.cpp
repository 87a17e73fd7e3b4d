/*
 * Locates, reads and writes files for the workflow tests and counts texts in what was read. A
 * missing setting or an unreadable file throws, so that a test fails at the cause.
 */
#include "fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "system/log.h"
#include "support/files.h"

namespace bm::workflow::test {

std::filesystem::path fixture(std::string_view name) {
  const char* source = std::getenv("BM_SOURCE_DIR");
  if (!source || !*source) throw std::runtime_error("BM_SOURCE_DIR is not set");
  return std::filesystem::path(source) / "core/tests/workflow/fixtures" / name;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void write_text(const std::filesystem::path& path, std::string_view text) { bm::testing::write_file(path, text); }

std::string app_log() {
  // A log that cannot be opened gives an empty text here, not an exception.
  std::ifstream in(system::log_dir() / "brindlemor.log", std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  // Matches do not overlap: aa is found once in aaa. The needle must not be empty, as the search
  // moves on by its length.
  for (auto at = text.find(needle); at != text.npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

}  // namespace bm::workflow::test
