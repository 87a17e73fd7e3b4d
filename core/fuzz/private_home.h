// The private data folder of one fuzzing run: HOME and BRINDLEMOR_HOME point into it,
// and it goes when the run exits (libFuzzer ends with exit()).
#pragma once
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace bm::fuzz {

inline std::filesystem::path private_home() {
  static char folder[] = "/tmp/bm-fuzz-XXXXXX";
  static bool made = false;
  if (!made) {
    made = true;
    if (!::mkdtemp(folder)) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    });
    std::filesystem::path data = std::filesystem::path(folder) / "data";
    std::filesystem::create_directories(data);
    ::setenv("HOME", folder, 1);
    ::setenv("BRINDLEMOR_HOME", data.c_str(), 1);
  }
  return std::filesystem::path(folder) / "data";
}

}  // namespace bm::fuzz
