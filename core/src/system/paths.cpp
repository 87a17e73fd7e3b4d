#include "system/paths.h"

#include <cstdlib>

namespace bm::system {
namespace {

const char* env_nonempty(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

}  // namespace

std::filesystem::path home_dir() {
  if (const char* home = env_nonempty("HOME")) return home;
  if (const char* profile = env_nonempty("USERPROFILE")) return profile;
  return ".";
}

std::filesystem::path default_data_dir() { return home_dir() / ".brindlemor"; }

std::filesystem::path data_dir() {
  if (const char* custom = env_nonempty("BRINDLEMOR_HOME")) return custom;
  return default_data_dir();
}

}  // namespace bm::system
