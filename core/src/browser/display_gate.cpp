#include "browser/display_gate.h"

#include <cstdlib>

#include "system/text.h"

namespace bm::browser {
namespace {

// Exactly "true" or "1"; anything else, or unset, is off.
bool flag_set(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !system::is_valid_utf8(value)) return false;
  std::string_view v(value);
  return v == "true" || v == "1";
}

}  // namespace

bool wayland_unsupported() {
  if (flag_set("BRINDLEMOR_FORCE_WAYLAND_UNSUPPORTED")) return true;
  const char* session = std::getenv("XDG_SESSION_TYPE");
  const char* display = std::getenv("DISPLAY");
  bool has_display = display != nullptr && !system::trim(display).empty();
  // The probe runs whenever an X display is named, whatever the session says.
  bool ready = has_display && virtual_output_ready();
  if (session == nullptr) return false;
  if (system::to_lower_ascii(system::trim(system::utf8_lossy(session))) != "wayland") return false;
  return !has_display || !ready;
}

std::expected<std::unique_ptr<AgentDisplay>, std::string> open_agent_display() {
  if (flag_set("BRINDLEMOR_APP_STORE_BUILD")) return std::unexpected(std::string(kAppStoreDisabled));
  if (wayland_unsupported()) return std::unexpected(std::string(kWaylandUnsupported));
  auto created = create_virtual_display();
  if (!created) return std::unexpected(created.error());
  return std::unique_ptr<AgentDisplay>(std::move(*created));
}

}  // namespace bm::browser
