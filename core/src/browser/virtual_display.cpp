/*
 * Switches a spare X11 output on as a separate monitor for the agent, and takes it and its traces
 * down again. Creation clears leftovers, picks an output and a position from the xrandr report,
 * activates the mode, fences the user's monitors with pointer barriers and ensures the agent's
 * input master exists. The X connection that made the barriers is kept in the returned object, and
 * remove() undoes the work. Leftovers are recognised by the shared mode name and by the agent's
 * master pointers, so cleanup needs no saved state. Two further queries read RandR directly.
 */
#include "browser/virtual_display.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "browser/agent_input.h"
#include "browser/randr_state.h"
#include "browser/xlib.h"
#include "system/log.h"

namespace bm::browser {
namespace {

const std::string kMode(kAgentModeName);

// Writes items as a bracketed, quoted list for the log: a and b give ["a", "b"], and an empty
// vector gives [].
std::string quoted_list(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += fmt::format("{}\"{}\"", out.empty() ? "" : ", ", item);
  return "[" + out + "]";
}

}  // namespace

// Tries three places for a 1440x900 monitor and takes the first that fits the maximum screen:
// diagonally below right, right at the top, then below at the left. With one 1920x1080 output at
// 0,0, a maximum of 16384x16384 gives {2000, 1200}, 3840x1080 gives {2000, 0} and 1920x2160 gives
// {0, 1160}.
std::pair<std::int64_t, std::int64_t> virtual_display_position(const XrandrState& state) {
  std::int64_t right = 1920, bottom = 1080;
  if (!state.active_outputs.empty()) {
    // Starting from the minimum lets real edges replace the 1920x1080 default, even when the
    // outputs end below it. Sums are widened to 64 bits before adding.
    right = bottom = INT64_MIN;
    for (const auto& o : state.active_outputs) {
      right = std::max<std::int64_t>(right, std::int64_t{o.x} + o.width);
      bottom = std::max<std::int64_t>(bottom, std::int64_t{o.y} + o.height);
    }
  }
  std::int64_t w = state.screen_max_width, h = state.screen_max_height;
  std::int64_t x = right + 80;
  // The limits are gap plus monitor size: 1020 is 120 + 900, and 980 below is 80 + 900.
  if (x + 1440 <= w && bottom + 1020 <= h) return {x, bottom + 120};
  if (x + 1440 <= w && h >= 900) return {x, 0};
  if (w >= 1440 && bottom + 980 <= h) return {0, bottom + 80};
  return {x, bottom + 120};
}

std::expected<std::unique_ptr<VirtualDisplay>, std::string> create_virtual_display() {
  auto start = std::chrono::steady_clock::now();
  auto first = run_x_tool("xrandr", {"--query"});
  if (!first) return std::unexpected(first.error());
  auto parsed = parse_xrandr_query(*first);
  // Leftovers go first, because an output still holding the agent mode may be the one needed now.
  // The query is then repeated, since the first report no longer matches the server.
  if (!parsed.agent_mode_outputs.empty() || parsed.agent_mode_defined) (void)clean_leftover_agent_display();
  auto query = run_x_tool("xrandr", {"--query"});
  if (!query) return std::unexpected(query.error());
  auto state = parse_xrandr_query(*query);
  if (state.spare_outputs.empty())
    return std::unexpected(
        "no spare DUMMY/VIRTUAL output available in this X11 session (requires xf86-video-dummy, intel VIRTUAL "
        "outputs, or evdi)");
  std::string output = state.spare_outputs.front();
  auto [x, y] = virtual_display_position(state);
  (void)run_x_tool("xrandr", {"--newmode", kMode, "106.50", "1440", "1528", "1672", "1904", "900", "903", "909", "934",
                              "-hsync", "+vsync"});
  (void)run_x_tool("xrandr", {"--addmode", output, kMode});
  // The results of the two calls above are ignored, since a mode may already be defined. If it is
  // really unusable, this call fails, as --mode needs a mode attached to the output.
  auto on = run_x_tool("xrandr", {"--output", output, "--mode", kMode, "--pos", fmt::format("{}x{}", x, y)});
  if (!on) return std::unexpected(on.error());
  // Success of the call above is not taken as proof; the output must also appear among the
  // monitors.
  auto monitors = run_x_tool("xrandr", {"--listmonitors"});
  if (!monitors || monitors->find(output) == std::string::npos)
    return std::unexpected(fmt::format("xrandr did not activate virtual output {}", output));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  system::log_line("browser",
                   fmt::format("display: created virtual output {} {}x{}+{}+{} in {} ms", output, 1440, 900, x, y, ms));

  x_process_setup();
  auto open = BM_X_FN(kLibX11, XOpenDisplay);
  if (!open) return std::unexpected(open.error());
  Display* raw = (*open)(nullptr);
  auto root_fn = BM_X_FN(kLibX11, XDefaultRootWindow);
  auto sync = BM_X_FN(kLibX11, XSync);
  auto create = BM_X_FN(kLibXfixes, XFixesCreatePointerBarrier);
  auto display = std::make_unique<VirtualDisplay>();
  // Wrapped before the lookups are checked, so an early return still closes the connection. If the
  // display did not open, the monitor is created without barriers.
  if (raw != nullptr) display->connection.emplace(raw, 0);
  if (!root_fn) return std::unexpected(root_fn.error());
  if (!sync) return std::unexpected(sync.error());
  if (!create) return std::unexpected(create.error());
  if (raw != nullptr) {
    x11::Window root = (*root_fn)(raw);
    // The barriers name this single device, so other master pointers, such as the agent's own,
    // pass through them. Direction 0 blocks movement both ways.
    int core_pointer = 2;
    // This state was read before the new output was switched on, so the agent's monitor gets no
    // barriers itself.
    for (const auto& o : state.active_outputs) {
      int right = o.x + o.width, bottom = o.y + o.height;
      // The right edge and the bottom edge: the user's pointer stays on the user's side.
      PointerBarrier edges[2] = {(*create)(raw, root, right, o.y, right, bottom, 0, 1, &core_pointer),
                                 (*create)(raw, root, o.x, bottom, right, bottom, 0, 1, &core_pointer)};
      for (auto id : edges)
        if (id != 0) display->barriers.push_back(id);
    }
    (*sync)(raw, False);
    std::string ids;
    for (auto id : display->barriers) ids += fmt::format("{}{}", ids.empty() ? "" : ", ", id);
    system::log_line("browser", fmt::format("display: created core-pointer XFixes barriers [{}]", ids));
  }
  auto master = ensure_agent_input_master();
  if (!master) return std::unexpected(master.error());
  display->output = output;
  display->x = static_cast<double>(x);
  display->y = static_cast<double>(y);
  return display;
}

void VirtualDisplay::remove() {
  if (connection) {
    // If the destroy function cannot be loaded, closing the connection still frees the barriers,
    // as the server drops a client's resources with it.
    if (auto destroy = BM_X_FN(kLibXfixes, XFixesDestroyPointerBarrier)) {
      for (auto id : barriers)
        if (id != 0) (*destroy)(connection->get(), id);
      barriers.clear();
    }
    connection.reset();  // XCloseDisplay
    system::log_line("browser", "display: destroyed core-pointer XFixes barriers");
  }
  if (auto listed = run_x_tool("xinput", {"list", "--short"})) {
    for (const auto& id : agent_master_pointer_ids(*listed)) {
      (void)run_x_tool("xinput", {"remove-master", id});
      system::log_line("browser", fmt::format("mpx: removed master bm-agent id={}", id));
    }
  }
  (void)run_x_tool("xrandr", {"--output", output, "--off"});
  (void)run_x_tool("xrandr", {"--delmode", output, kMode});
  (void)run_x_tool("xrandr", {"--rmmode", kMode});
  system::log_line("browser", fmt::format("display: removed virtual output {} mode={}", output, kMode));
}

void remove_virtual_display(std::unique_ptr<VirtualDisplay> display) {
  if (display) display->remove();
}

LeftoverCleanup clean_leftover_agent_display() {
  LeftoverCleanup done;
  if (auto query = run_x_tool("xrandr", {"--query"})) {
    auto state = parse_xrandr_query(*query);
    // The order matters here and in remove(): a mode in use cannot be deleted, so the output goes
    // off, then loses the mode, and only then is the mode itself removed.
    for (const auto& output : state.agent_mode_outputs) {
      (void)run_x_tool("xrandr", {"--output", output, "--off"});
      (void)run_x_tool("xrandr", {"--delmode", output, kMode});
      done.outputs.push_back(output);
      system::log_line("browser",
                       fmt::format("startup cleanup: removed leftover X11 output {} mode={}", output, kMode));
    }
    // The mode can outlive its use, defined but active on no output, so it is removed in that case
    // too.
    if (!done.outputs.empty() || state.agent_mode_defined) {
      (void)run_x_tool("xrandr", {"--rmmode", kMode});
      done.mode_removed = true;
      system::log_line("browser", fmt::format("startup cleanup: removed leftover X11 mode {}", kMode));
    }
  }
  // Runs even if the xrandr query failed, as input masters are independent of outputs.
  if (auto listed = run_x_tool("xinput", {"list", "--short"})) {
    for (const auto& id : agent_master_pointer_ids(*listed)) {
      (void)run_x_tool("xinput", {"remove-master", id});
      done.masters.push_back(id);
      system::log_line("browser", fmt::format("startup cleanup: removed leftover MPX master id={}", id));
    }
  }
  return done;
}

void linux_startup_cleanup() {
  if (!open_x_display()) return;  // only proves that an X server answers
  auto done = clean_leftover_agent_display();
  if (done.outputs.empty() && done.masters.empty() && !done.mode_removed) return;
  system::log_line("browser", fmt::format("linux startup cleanup complete: outputs={} mode_removed={} masters={}",
                                          quoted_list(done.outputs), done.mode_removed ? "true" : "false",
                                          quoted_list(done.masters)));
}

// Both run on every tool call, so they read RandR on a connection of their own rather
// than start xrandr.
bool virtual_output_ready() {
  auto d = open_x_display();
  if (!d) return false;
  auto state = read_randr_state(*d);
  if (!state) return false;
  // An output already in the agent mode counts like a spare one, so readiness does not depend on a
  // second spare while the agent's monitor is on.
  return !state->active_outputs.empty() && (!state->spare_outputs.empty() || !state->agent_mode_outputs.empty());
}

bool rect_on_user_monitor(double x, double y, double width, double height) {
  auto d = open_x_display();
  if (!d) return false;
  auto state = read_randr_state(*d);
  if (!state) return false;
  // The centre decides, edges included. On a 1920-wide monitor at 0, an 800-wide window at x 1500
  // has its centre at 1900 and counts; at x 1600 the centre is 2000 and it does not.
  double cx = x + width * 0.5, cy = y + height * 0.5;
  for (const auto& o : state->active_outputs) {
    if (o.x <= cx && cx <= double(o.x) + o.width && o.y <= cy && cy <= double(o.y) + o.height) return true;
  }
  return false;
}

}  // namespace bm::browser
