#pragma once
// The agent's own monitor: a spare DUMMY/VIRTUAL output switched on in a fixed 1440x900
// mode beside the user's monitors, fenced off from the user's pointer by barriers.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser/x11_client.h"
#include "browser/x_tools.h"

namespace bm::browser {

struct DisplayBounds {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const DisplayBounds&) const = default;
};

// A created monitor, held without knowing its kind; `remove` takes it down and is the
// last thing done with it.
class AgentDisplay {
 public:
  virtual ~AgentDisplay() = default;
  virtual std::uint32_t id() const = 0;
  virtual DisplayBounds bounds() const = 0;
  virtual void remove() = 0;
};

class VirtualDisplay final : public AgentDisplay {
 public:
  std::optional<X11Display> connection;  // the barriers live as long as it
  std::string output;
  std::vector<std::uint64_t> barriers;
  double x = 0, y = 0, width = 1440.0, height = 900.0;
  std::uint32_t display_id = 1;

  std::uint32_t id() const override { return display_id; }
  DisplayBounds bounds() const override { return {x, y, width, height}; }
  void remove() override;
};

// Where the monitor goes beside the active outputs, within the screen's maximum size.
std::pair<std::int64_t, std::int64_t> virtual_display_position(const XrandrState& state);

[[nodiscard]] std::expected<std::unique_ptr<VirtualDisplay>, std::string> create_virtual_display();
void remove_virtual_display(std::unique_ptr<VirtualDisplay> display);

// What an earlier run left in the X server: outputs switched off, whether the agent mode
// was deleted, input masters removed.
struct LeftoverCleanup {
  std::vector<std::string> outputs;
  std::vector<std::string> masters;
  bool mode_removed = false;
};
LeftoverCleanup clean_leftover_agent_display();
void linux_startup_cleanup();

bool virtual_output_ready();
bool rect_on_user_monitor(double x, double y, double width, double height);

}  // namespace bm::browser
