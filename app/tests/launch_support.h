#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/env.h"
#include "support/files.h"

namespace bm::app::testing_support {

using bm::testing::read_text;

// The real desktop program, from the folder ctest names.
inline std::filesystem::path built_program() { return bm::testing::built_program("brindlemor"); }

}  // namespace bm::app::testing_support
