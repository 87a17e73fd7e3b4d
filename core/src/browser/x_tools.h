#pragma once
// `xrandr` and `xinput`, run and read: the virtual monitor and the agent's input master
// are set up, checked and removed through them.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace bm::browser {

inline constexpr std::string_view kAgentModeName = "bm-agent-1440x900";

struct ActiveOutput {
  std::string name;
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ActiveOutput&) const = default;
};

// What one `xrandr --query` says.
struct XrandrState {
  std::vector<ActiveOutput> active_outputs;  // connected, placed, not showing the agent mode
  std::vector<std::string> spare_outputs;    // DUMMY*/VIRTUAL* outputs not active
  std::vector<std::string> agent_mode_outputs;
  std::vector<std::string> agent_mode_current_outputs;
  std::uint32_t screen_max_width = 3840;
  std::uint32_t screen_max_height = 2160;
  bool agent_mode_defined = false;
};

// Runs the program (through PATH, no shell) to its end: stdout then stderr as text, or one
// sentence naming the program, its arguments, how it ended and what it printed.
[[nodiscard]] std::expected<std::string, std::string> run_x_tool(std::string_view program,
                                                                 const std::vector<std::string>& args);
XrandrState parse_xrandr_query(std::string_view text);
// The ids of the "bm-agent" master pointers in what `xinput list` printed, each once.
std::vector<std::string> agent_master_pointer_ids(std::string_view text);

}  // namespace bm::browser
