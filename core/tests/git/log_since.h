#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "git_fixture.h"

namespace bm::git::testing {

// The app log written from the object's making on.
class LogSince {
 public:
  LogSince() : m_start(log_text().size()) {}
  std::string text() const { return log_text().substr(m_start); }
  bool has(std::string_view part) const { return text().find(part) != std::string::npos; }

 private:
  size_t m_start;
};

// Sets a file's access and modification time to whole seconds since 1970.
inline void set_mtime(const std::filesystem::path& path, std::int64_t seconds, long nanoseconds = 0) {
  timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace bm::git::testing
