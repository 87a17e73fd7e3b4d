#pragma once
#include <filesystem>
#include <string_view>

namespace bm::testing {

// A fresh folder under the system's temporary folder, removed with everything in it
// when the object goes.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "bm-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

 private:
  std::filesystem::path m_path;
};

// The folder the test program's HOME and BRINDLEMOR_HOME were pointed at on start.
const std::filesystem::path& test_home();

}  // namespace bm::testing
