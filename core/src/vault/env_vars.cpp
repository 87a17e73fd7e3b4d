#include "vault/env_vars.h"

#include <mutex>

namespace bm::vault {
namespace {

std::mutex g_mutex;
EnvVarSource g_source;  // guarded by g_mutex

}  // namespace

void set_env_var_source(EnvVarSource source) {
  std::lock_guard lock(g_mutex);
  g_source = std::move(source);
}

std::map<std::string, std::string> vault_env_vars(std::string_view hub_name) {
  EnvVarSource source;
  {
    std::lock_guard lock(g_mutex);
    source = g_source;
  }
  if (!source) return {};
  return source(hub_name);
}

}  // namespace bm::vault
