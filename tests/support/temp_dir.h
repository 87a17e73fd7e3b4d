#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace bm::testing {

// A fresh folder under the system's temporary folder, removed with everything in it
// when the object goes; processes running from it or in it are ended first.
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

struct LeftProcess {
  pid_t pid = 0;
  std::string path;  // its program or working folder, in the folder
};
// The processes whose program or working folder lies in the folder (gone or not).
std::vector<LeftProcess> processes_inside(const std::filesystem::path& folder);
// The processes still running from or in a folder some TempDir of this program made.
std::vector<LeftProcess> processes_left_behind();

// The folder the test program's HOME and BRINDLEMOR_HOME were pointed at on start.
const std::filesystem::path& test_home();

}  // namespace bm::testing
