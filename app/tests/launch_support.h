#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace bm::app::testing_support {

inline std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The real desktop program, from the folder ctest names.
inline std::filesystem::path built_program() {
  const char* bin = std::getenv("BM_TEST_BIN_DIR");
  return std::filesystem::path(bin ? bin : "BM_TEST_BIN_DIR-is-not-set") / "brindlemor";
}

}  // namespace bm::app::testing_support
