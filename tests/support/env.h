#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bm::testing {

// Sets (or, with nullptr, unsets) one environment variable for a scope and puts
// the old value back at its end.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

// A program of this build (the programs and the stand-ins), from the folder ctest names
// in BM_TEST_BIN_DIR; throws when it is not set, so a test never runs whatever PATH finds.
std::filesystem::path built_program(std::string_view name);

}  // namespace bm::testing
