/*
 * Overrides environment variables process-wide for a scope, and builds program paths from one.
 */
#include "support/env.h"

#include <cstdlib>
#include <stdexcept>

namespace bm::testing {

ScopedEnv::ScopedEnv(const char* name, const char* value) : m_name(name) {
  // Copied before the change, since setenv may invalidate getenv's pointer.
  if (const char* old = std::getenv(name)) m_old = old;
  if (value)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (m_old)
    ::setenv(m_name.c_str(), m_old->c_str(), 1);
  else
    ::unsetenv(m_name.c_str());
}

std::filesystem::path built_program(std::string_view name) {
  const char* dir = std::getenv("BM_TEST_BIN_DIR");
  // Empty counts as unset, else the path would be the bare name.
  if (!dir || !*dir) throw std::runtime_error("BM_TEST_BIN_DIR is not set");
  return std::filesystem::path(dir) / name;
}

}  // namespace bm::testing
