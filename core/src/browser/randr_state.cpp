/*
 * Reads the outputs, their modes and the largest screen size from the X server and sorts them into
 * an XrandrState. The Xrandr functions are looked up at run time, and the read gives up before
 * asking the server anything if one is missing. One pass over the outputs fills the lists, and a
 * last pass over all modes finds an agent mode that no output carries. Each structure the library
 * returns is freed here after use.
 */
#include "browser/randr_state.h"

#include <string>
#include <string_view>

// Xlib's headers after ours: their macros (Bool, Status) would break our declarations.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace bm::browser {
namespace {

constexpr const char* kLibXrandr = "libXrandr.so.2";

// The function type comes from the caller's decltype and the symbol from the string, and nothing
// checks that they agree: both must name the same function.
template <typename Fn>
Fn* randr(const char* name) {
  auto fn = x_fn<Fn>(kLibXrandr, name);
  return fn ? *fn : nullptr;
}

bool is_virtual_name(std::string_view name) {
  return (name.starts_with("DUMMY") && name.size() >= 5) || (name.starts_with("VIRTUAL") && name.size() >= 7);
}

// The length comes from the library's own field. The view points into `res`, so it must not be
// used after free_resources; an unknown id gives an empty view.
std::string_view mode_name(const XRRScreenResources* res, RRMode id) {
  for (int i = 0; i < res->nmode; ++i)
    if (res->modes[i].id == id) return {res->modes[i].name, res->modes[i].nameLength};
  return {};
}

}  // namespace

std::optional<XrandrState> read_randr_state(const X11Display& display) {
  auto* query = randr<decltype(XRRQueryExtension)>("XRRQueryExtension");
  auto* size_range = randr<decltype(XRRGetScreenSizeRange)>("XRRGetScreenSizeRange");
  auto* resources = randr<decltype(XRRGetScreenResourcesCurrent)>("XRRGetScreenResourcesCurrent");
  auto* output_info = randr<decltype(XRRGetOutputInfo)>("XRRGetOutputInfo");
  auto* crtc_info = randr<decltype(XRRGetCrtcInfo)>("XRRGetCrtcInfo");
  auto* free_output = randr<decltype(XRRFreeOutputInfo)>("XRRFreeOutputInfo");
  auto* free_crtc = randr<decltype(XRRFreeCrtcInfo)>("XRRFreeCrtcInfo");
  auto* free_resources = randr<decltype(XRRFreeScreenResources)>("XRRFreeScreenResources");
  // The free functions are required too, so nothing is fetched that could not be released.
  if (!query || !size_range || !resources || !output_info || !crtc_info || !free_output || !free_crtc ||
      !free_resources)
    return std::nullopt;
  auto* dpy = reinterpret_cast<::Display*>(display.get());
  int event_base = 0, error_base = 0;
  if (!query(dpy, &event_base, &error_base)) return std::nullopt;
  // The Current variant returns what the server already knows and does not make it probe the
  // hardware again, which can be slow.
  XRRScreenResources* res = resources(dpy, display.root());
  if (!res) return std::nullopt;

  XrandrState state;
  bool agent_mode_listed = false;
  std::optional<std::string> last_output;  // the last one xrandr would print
  int min_w = 0, min_h = 0, max_w = 0, max_h = 0;
  // When this fails, the maximum sizes keep their defaults and the read goes on.
  if (size_range(dpy, display.root(), &min_w, &min_h, &max_w, &max_h)) {
    state.screen_max_width = static_cast<std::uint32_t>(max_w);
    state.screen_max_height = static_cast<std::uint32_t>(max_h);
  }
  for (int i = 0; i < res->noutput; ++i) {
    XRROutputInfo* out = output_info(dpy, res, res->outputs[i]);
    if (!out) continue;
    // xrandr prints "unknown connection" for the rest, which its readers skip.
    if (out->connection == RR_Connected || out->connection == RR_Disconnected) {
      std::string name(out->name, static_cast<std::size_t>(out->nameLen));
      last_output = name;
      std::optional<ActiveOutput> geometry;
      // None is no real mode id, so an output without a running CRTC never counts as showing the
      // agent mode.
      RRMode current = None;
      if (out->crtc != None) {
        if (XRRCrtcInfo* crtc = crtc_info(dpy, res, out->crtc)) {
          if (crtc->mode != None) {
            geometry = ActiveOutput{name, crtc->x, crtc->y, static_cast<std::int32_t>(crtc->width),
                                    static_cast<std::int32_t>(crtc->height)};
            current = crtc->mode;
          }
          free_crtc(crtc);
        }
      }
      bool has_agent_mode = false, agent_mode_current = false;
      for (int m = 0; m < out->nmode; ++m) {
        if (mode_name(res, out->modes[m]) != kAgentModeName) continue;
        has_agent_mode = agent_mode_listed = true;
        if (out->modes[m] == current) agent_mode_current = true;
      }
      if (has_agent_mode) {
        state.agent_mode_defined = true;
        state.agent_mode_outputs.push_back(name);
      }
      // An output lands in one of these lists at most, in this order of preference. For example,
      // DUMMY1 showing the agent mode is not spare, while a disconnected DUMMY1 without that mode
      // is.
      if (agent_mode_current)
        state.agent_mode_current_outputs.push_back(name);
      else if (out->connection == RR_Connected && geometry)
        state.active_outputs.push_back(*geometry);
      else if (is_virtual_name(name))
        state.spare_outputs.push_back(name);
    } else {
      // Clears the candidate, so a mode that no output lists is not credited to an earlier output
      // when the last one read has an unknown connection.
      last_output.reset();
    }
    free_output(out);
  }
  // xrandr prints a mode that no output lists below the last output, so its readers count
  // it as that output's: a defined agent mode is seen even when no output carries it.
  bool agent_mode_exists = false;
  for (int i = 0; i < res->nmode; ++i)
    if (std::string_view(res->modes[i].name, res->modes[i].nameLength) == kAgentModeName) agent_mode_exists = true;
  if (agent_mode_exists && !agent_mode_listed && last_output) {
    state.agent_mode_defined = true;
    state.agent_mode_outputs.push_back(*last_output);
  }
  free_resources(res);
  return state;
}

}  // namespace bm::browser
