#include "support/temp_dir.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace bm::testing {

TempDir::TempDir(std::string_view prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
}

TempDir::~TempDir() {
  // A terminal host that sees its folder go writes its last files while it ends, so a
  // first removal can race it; a few tries leave nothing behind.
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
    if (!std::filesystem::exists(m_path, ec)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

}  // namespace bm::testing
