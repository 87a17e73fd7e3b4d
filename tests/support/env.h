#pragma once
#include <optional>
#include <string>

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

}  // namespace bm::testing
