/*
 * Holds one process-wide reader of saved variables; each lookup calls its own copy of it, or
 * returns an empty map while none is installed.
 */
#include "vault/env_vars.h"

#include "system/shared_value.h"

namespace bm::vault {
namespace {

system::SharedValue<EnvVarSource> g_source;

}  // namespace

void set_env_var_source(EnvVarSource source) {
  g_source.set(std::move(source));
}

std::map<std::string, std::string> vault_env_vars(std::string_view hub_name) {
  EnvVarSource source = g_source.get();
  if (!source) return {};
  return source(hub_name);
}

}  // namespace bm::vault
