#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include "support/env.h"

namespace bm::app::testing_support {

inline std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The real desktop program, from the folder ctest names.
inline std::filesystem::path built_program() { return bm::testing::built_program("brindlemor"); }

}  // namespace bm::app::testing_support
