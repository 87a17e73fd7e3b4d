/*
 * Works out from environment variables whom the session serves and which IPC folder it has; an
 * empty variable counts as an unset one.
 */
#include "server/session.h"

#include <cstdlib>
#include <optional>

namespace bm::mcp {
namespace {

const char* env_nonempty(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

}  // namespace

std::optional<IpcContext> open_ipc_context() {
  const char* folder = env_nonempty("ZOR_IPC_DIR");
  if (!folder) return std::nullopt;
  IpcContext context{folder, std::nullopt};
  if (const char* agent = env_nonempty("ZOR_AGENT_ID")) context.agent_id = agent;
  return context;
}

bool is_helper_session() { return env_nonempty("BRINDLEMOR_HELPER") != nullptr; }

SessionKind session_kind(const std::optional<IpcContext>& ipc) {
  // The helper marker is tested first, so a helper that also has an IPC folder stays a helper.
  if (is_helper_session()) return SessionKind::helper;
  return ipc ? SessionKind::inside_app : SessionKind::outside_app;
}

}  // namespace bm::mcp
