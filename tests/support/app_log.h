#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace bm::testing {

// The app log of the test's data folder, the rotated part first.
std::string app_log_text();

// The app log written from the object's making on.
class LogSince {
 public:
  LogSince() : m_start(app_log_text().size()) {}
  std::string text() const { return app_log_text().substr(m_start); }
  bool has(std::string_view part) const { return text().find(part) != std::string::npos; }
  std::size_t count(std::string_view part) const;

 private:
  std::size_t m_start;
};

}  // namespace bm::testing
