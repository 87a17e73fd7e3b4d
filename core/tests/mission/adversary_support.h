#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace bm::mission::testing {

// A folder of agent commands that all run the shared stand-in agent, and a login
// profile in the test home that puts the folder first on PATH (the adversary runs
// under a login shell, which reads it).
class FakeAgents {
 public:
  FakeAgents();
  void install(std::string_view command) const;
  const std::filesystem::path& folder() const { return m_bin.path(); }
  std::string search_path() const;

 private:
  bm::testing::TempDir m_bin{"adversary-bin"};
};

// Writes the script the stand-in follows.
void write_agent_script(const std::filesystem::path& file, std::string_view script);

}  // namespace bm::mission::testing
