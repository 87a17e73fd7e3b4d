/*
 * Captures agent browser windows, reads their page text and clicks in them, answering each tool
 * call with text, an image or an error string. The tool calls first resolve a target window and
 * check its address. A capture then stores the image size and the placed window size in the
 * driver's registry, and a later click uses those two sizes to turn image coordinates into window
 * coordinates. The registry is shared state, so it is read and written under its lock, while the
 * captures, snapshots and sleeps here run with the lock released. For that reason a window is
 * looked up again after each such step, as it may have gone.
 */
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "browser/address_rules.h"
#include "browser/agent_pointer.h"
#include "browser/chrome_driver.h"
#include "browser/display_text.h"
#include "browser/driver_support.h"
#include "browser/target_window.h"
#include "browser/window_capture.h"
#include "system/base64.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::browser {

namespace {

using namespace tool_support;
using Clock = std::chrono::steady_clock;
using Result = std::expected<BrowserToolOutput, std::string>;

// Target window and the address guard, as every single-window tool starts.
std::expected<std::uint32_t, std::string> guarded_target(ChromeDriver& driver, const Json& args,
                                                         std::optional<std::string_view> caller) {
  auto id = resolve_target_window(driver, args, caller);
  if (!id) return std::unexpected(id.error());
  // The id is handed out only after the address check, so a caller that holds an id from here has
  // passed both steps. Either refusal is returned as its own error text.
  if (auto allowed = check_window_url_allowed(driver, *id); !allowed) return std::unexpected(allowed.error());
  return *id;
}

}  // namespace

// With allow_unchanged set, a capture whose fingerprint equals the recorded one is answered by the
// word "unchanged" and no image. Without it the image is encoded even when nothing moved. The
// fingerprint is recorded in both cases, so the next comparison is against this capture.
Result capture_window_state(ChromeDriver& driver, std::uint32_t window, bool allow_unchanged) {
  // Placement comes before the capture because its width and height are stored next to the image
  // size; map_to_window needs the pair to describe the same moment.
  auto placement = ensure_on_virtual_output(driver, window);
  if (!placement) return std::unexpected(placement.error());
  auto shot = capture_window(window);
  if (!shot) return std::unexpected(shot.error());
  auto snapshot = window_snapshot(window);
  bool unchanged = false;
  {
    // The capture ran without the lock, so the record is searched for by id now instead of being
    // held across it. A window that left the registry meanwhile is skipped and nothing is recorded
    // for it.
    std::lock_guard lock(driver.registry);
    if (auto found = driver.windows.find(window); found != driver.windows.end()) {
      AgentWindow& record = found->second;
      record.shot_width = shot->width;
      record.shot_height = shot->height;
      record.width = placement->width;
      record.height = placement->height;
      // An empty title or address in the snapshot does not erase the last known one; the record
      // keeps its older value.
      if (snapshot && !snapshot->title.empty()) record.title = snapshot->title;
      if (snapshot && !snapshot->url.empty()) record.url = snapshot->url;
      // The comparison has to come before the next line, which overwrites the old fingerprint. In
      // the other order every capture would look unchanged.
      unchanged = allow_unchanged && record.last_capture_fingerprint == shot->fingerprint;
      record.last_capture_fingerprint = shot->fingerprint;
    }
  }
  system::log_line("browser", fmt::format("capture window={:#x} size={}x{} ms={} unchanged={}", window, shot->width,
                                          shot->height, static_cast<std::uint64_t>(shot->elapsed_ms), unchanged));
  BrowserToolOutput out;
  out.fingerprint = shot->fingerprint;
  // Leaving here saves the base64 encoding of an image the caller already has.
  if (unchanged) {
    out.text = "unchanged";
    out.unchanged = true;
    return out;
  }
  std::string encoded = system::base64_encode(shot->jpeg);
  std::string title, url;
  {
    // Reads back the merged title and address, which may be older than this snapshot where it had
    // blanks. The lock is taken a second time so that it is not held during the encoding above.
    std::lock_guard lock(driver.registry);
    if (auto found = driver.windows.find(window); found != driver.windows.end()) {
      title = found->second.title;
      url = found->second.url;
    }
  }
  // The page may have moved on since the tool's first address check, so the address is tested
  // again as recorded with this capture. On refusal the encoded image is dropped with the
  // function's locals.
  if (is_restricted_browser_url(url)) return std::unexpected(std::string(kRestrictedUrl));
  out.text = fmt::format("window: {}\nurl: {}\ntitle: {}\nsize: {}x{}\nloading: false", window,
                         clean_display_text(url, 2048), clean_display_text(title, 256), shot->width, shot->height);
  out.image = {{std::move(encoded), "image/jpeg"}};
  return out;
}

// A text_only of true hands the whole call to browser_read_text, which does its own target check.
// The value must be a real boolean: the string "true" or the number 1 still gives an image. The
// image is sent even if it equals the last one.
Result browser_state(ChromeDriver& driver, const Json& args, std::optional<std::string_view> caller) {
  if (args.is_object()) {
    if (auto only = args.find("text_only"); only != args.end() && only->is_boolean() && only->get<bool>())
      return browser_read_text(driver, args, caller);
  }
  auto id = guarded_target(driver, args, caller);
  if (!id) return std::unexpected(id.error());
  set_window_action(driver, *id, "Reading screen");
  return capture_window_state(driver, *id, false);
}

// Passes allow_unchanged, so two calls in a row on a still page give an image first and then just
// "unchanged".
Result browser_screenshot(ChromeDriver& driver, const Json& args, std::optional<std::string_view> caller) {
  auto id = guarded_target(driver, args, caller);
  if (!id) return std::unexpected(id.error());
  return capture_window_state(driver, *id, true);
}

// Title and address start from the registry and are replaced by fresh snapshot values where those
// are not empty. The address is tested before the text is read and before the record is updated,
// so a refused page leaves the record as it was.
Result browser_read_text(ChromeDriver& driver, const Json& args, std::optional<std::string_view> caller) {
  auto id = guarded_target(driver, args, caller);
  if (!id) return std::unexpected(id.error());
  const std::uint32_t window = *id;
  set_window_action(driver, window, "Reading page text");
  const auto started = Clock::now();
  std::string title, url;
  {
    std::lock_guard lock(driver.registry);
    auto found = driver.windows.find(window);
    if (found == driver.windows.end()) return std::unexpected(fmt::format("window {} is not open", window));
    title = found->second.title;
    url = found->second.url;
  }
  const std::uint64_t offset = unsigned_arg(args, "offset").value_or(0);
  const auto max_given = unsigned_arg(args, "max_chars");
  if (auto snapshot = window_snapshot(window)) {
    if (!snapshot->title.empty()) title = snapshot->title;
    if (!snapshot->url.empty()) url = snapshot->url;
  }
  if (is_restricted_browser_url(url)) return std::unexpected(std::string(kRestrictedUrl));
  {
    // Taken again because the snapshot ran without the lock. The window may have been removed
    // since the first lookup; then there is no record to update, and the read goes on.
    std::lock_guard lock(driver.registry);
    if (auto found = driver.windows.find(window); found != driver.windows.end()) {
      found->second.title = title;
      found->second.url = url;
    }
  }
  auto text = read_page_text(window);
  if (!text) return std::unexpected(text.error());
  // A max_chars of 0 counts as not given, so text_page receives false and 0 just as if the
  // argument were absent.
  const bool given = max_given && *max_given > 0;
  // The text is normalized before it is cut into pages, so offset refers to the normalized text
  // and not to the raw page text. A caller that continues must pass back the next_offset printed
  // below.
  TextPage page = text_page(normalize_page_text(*text), offset, given, given ? *max_given : 0);
  system::log_line("browser", fmt::format("read_text window={} offset={} returned_chars={} total_chars={} "
                                          "has_more={} ms={}",
                                          window, offset, page.returned, page.total, page.truncated,
                                          millis_since(started)));
  BrowserToolOutput out;
  out.text = fmt::format("window: {}\nurl: {}\ntitle: {}\noffset: {}\nreturned_chars: {}\ntotal_chars: {}\nhas_more: {}",
                         window, clean_display_text(url, 2048), clean_display_text(title, 256), page.offset,
                         page.returned, page.total, page.truncated);
  if (page.next_offset) out.text += fmt::format("\nnext_offset: {}", *page.next_offset);
  if (!page.text.empty()) out.text += "\n\n" + page.text;
  return out;
}

// Gives one frame for a caller that may already hold an earlier one, named by known_hash. The
// sizes are recorded as in capture_window_state, so a later click is scaled by this frame. The
// recorded fingerprint is left alone: a frame taken here does not make the next browser_screenshot
// answer "unchanged".
std::expected<PanelFrame, std::string> panel_frame(ChromeDriver& driver, std::uint32_t window,
                                                   const std::optional<std::string>& known_hash) {
  if (auto refused = display_refusal(driver)) return std::unexpected(*refused);
  auto placement = ensure_on_virtual_output(driver, window);
  if (!placement) return std::unexpected(placement.error());
  auto shot = capture_window(window);
  if (!shot) return std::unexpected(shot.error());
  PanelFrame frame;
  frame.window_id = window;
  // Padded to 16 hexadecimal digits, so equal fingerprints give equal strings: 255 becomes
  // 00000000000000ff. The caller must send back this exact text for the comparison below to match.
  frame.hash = fmt::format("{:016x}", shot->fingerprint);
  frame.width = shot->width;
  frame.height = shot->height;
  {
    std::lock_guard lock(driver.registry);
    if (auto found = driver.windows.find(window); found != driver.windows.end()) {
      AgentWindow& record = found->second;
      record.shot_width = shot->width;
      record.shot_height = shot->height;
      record.width = placement->width;
      record.height = placement->height;
      frame.title = record.title;
      frame.url = record.url;
      // A handoff is reported only while it is open; once it is marked done the field stays empty
      // and becomes null in the JSON.
      if (record.handoff && !record.handoff->done)
        frame.handoff = {{record.handoff->reason, record.handoff->started_at_ms}};
    }
  }
  // Without a known hash the frame counts as changed, so a first request gets its image. Title,
  // address and sizes are filled in either way.
  frame.unchanged = known_hash && *known_hash == frame.hash;
  if (!frame.unchanged) frame.jpeg_base64 = system::base64_encode(shot->jpeg);
  return frame;
}

// Keys are kept even when there is no value: a missing image or handoff is written as null, so the
// reader finds the same set of keys in each frame.
Json panel_frame_json(const PanelFrame& frame) {
  Json handoff = frame.handoff ? Json{{"reason", frame.handoff->first}, {"started_at_ms", frame.handoff->second}}
                               : Json(nullptr);
  return Json{{"window_id", frame.window_id},
              {"unchanged", frame.unchanged},
              {"hash", frame.hash},
              {"width", frame.width},
              {"height", frame.height},
              {"jpeg_base64", frame.jpeg_base64 ? Json(*frame.jpeg_base64) : Json(nullptr)},
              {"title", frame.title},
              {"url", frame.url},
              {"handoff", std::move(handoff)}};
}

// Accepts a list of strings or one string joined by plus signs, and returns canonical names in
// order of first appearance. "Ctrl+Shift+control" splits into three pieces, the first and last
// both become ctrl, and the result is ctrl, shift. A missing or null value gives an empty list,
// while another type or an unknown name is an error.
std::expected<std::vector<std::string>, std::string> parse_click_modifiers(const Json& args) {
  std::vector<std::string> pieces;
  if (args.is_object()) {
    auto found = args.find("modifiers");
    if (found != args.end() && !found->is_null()) {
      if (found->is_array()) {
        for (const auto& item : *found) {
          if (!item.is_string()) return std::unexpected(std::string("click modifiers must be strings"));
          pieces.push_back(item.get<std::string>());
        }
      } else if (found->is_string()) {
        std::string_view rest = found->get_ref<const std::string&>();
        for (auto plus = rest.find('+'); plus != std::string_view::npos; plus = rest.find('+')) {
          pieces.emplace_back(rest.substr(0, plus));
          rest.remove_prefix(plus + 1);
        }
        // The loop stops at the last plus sign, so what follows it is still to be added. For
        // "shift+" that is an empty piece, which the blank test below drops.
        pieces.emplace_back(rest);
      } else {
        return std::unexpected(std::string("click modifiers must be a list such as [\"shift\"]"));
      }
    }
  }
  std::vector<std::string> names;
  for (const auto& raw : pieces) {
    std::string name = system::to_lower_ascii(system::trim(raw));
    if (name.empty()) continue;
    std::string canonical;
    if (name == "shift")
      canonical = "shift";
    else if (name == "ctrl" || name == "control")
      canonical = "ctrl";
    else if (name == "alt" || name == "opt" || name == "option")
      canonical = "alt";
    else if (name == "cmd" || name == "command" || name == "meta" || name == "super" || name == "win")
      canonical = "cmd";
    else
      return std::unexpected(
          fmt::format("unknown click modifier: {} (shift, ctrl, alt or cmd)", clean_display_text(name, 32)));
    if (std::find(names.begin(), names.end(), canonical) == names.end()) names.push_back(canonical);
  }
  return names;
}

// Turns a point in the last captured image into window units by the ratio of the two recorded
// sizes. With a window 1280 wide and an image 640 wide, x = 100 becomes 100 * (1280 / 640) = 200.
// If no image size is recorded, the point is used unscaled.
std::expected<std::pair<double, double>, std::string> map_to_window(ChromeDriver& driver, std::uint32_t window,
                                                                    double x, double y) {
  std::lock_guard lock(driver.registry);
  auto found = driver.windows.find(window);
  if (found == driver.windows.end()) return std::unexpected(fmt::format("window {} not found", window));
  const AgentWindow& record = found->second;
  double wx = record.shot_width != 0 ? x * (record.width / record.shot_width) : x;
  double wy = record.shot_height != 0 ? y * (record.height / record.shot_height) : y;
  // Points outside the window are pulled to its edge. The upper bound is kept at 0 or more because
  // std::clamp is undefined when the upper bound is below the lower one.
  wx = std::clamp(wx, 0.0, std::max(record.width, 0.0));
  wy = std::clamp(wy, 0.0, std::max(record.height, 0.0));
  return std::make_pair(wx, wy);
}

// Expects y already mapped by map_to_window, not image pixels. In a window 800 high, 95 is refused
// and 96 passes; windows under 200 high have no blocked strip. A window that is not in the
// registry passes too.
std::expected<void, std::string> check_toolbar_region(ChromeDriver& driver, std::uint32_t window, double window_y) {
  std::lock_guard lock(driver.registry);
  auto found = driver.windows.find(window);
  if (found != driver.windows.end() && found->second.height >= 200 && window_y < 96)
    return std::unexpected(
        std::string("blocked pointer action in browser toolbar/address bar region; target the web viewport instead"));
  return {};
}

// Returns at once when the window is gone, has no deadline or the deadline has passed. The
// deadline is read anew on each turn, so one that is extended or cleared during the wait is
// noticed within about 150 ms.
void wait_while_user_has_priority(ChromeDriver& driver, std::uint32_t window) {
  for (;;) {
    Clock::duration left{};
    {
      std::lock_guard lock(driver.registry);
      auto found = driver.windows.find(window);
      if (found == driver.windows.end() || !found->second.user_priority_until) return;
      const auto now = Clock::now();
      if (*found->second.user_priority_until <= now) return;
      left = *found->second.user_priority_until - now;
    }
    // Sleeps outside the lock's scope; holding it would block the very code that has to change the
    // deadline.
    std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(150)));
  }
}

// Waits for the picture to differ from the fingerprint taken before an action. With nothing to
// compare, it just pauses 200 ms. Otherwise it captures about every 100 ms for roughly two
// seconds, and running out of time is not an error, since an action may change nothing visible.
void wait_for_settle(std::uint32_t window, std::optional<std::uint64_t> previous) {
  if (!previous) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return;
  }
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::seconds(2)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto shot = capture_window(window);
    // A failed capture counts as no change yet, and the loop tries again.
    if (shot && shot->fingerprint != *previous) return;
  }
}

// Checks run from cheap to costly: arguments are judged before the wait for the user and before
// the window is touched. The click itself is sent only after the mapped point has passed the
// toolbar test.
Result browser_click(ChromeDriver& driver, const Json& args, std::optional<std::string_view> caller) {
  if (auto payment = check_payment_step(args); !payment) return std::unexpected(payment.error());
  auto id = guarded_target(driver, args, caller);
  if (!id) return std::unexpected(id.error());
  const std::uint32_t window = *id;
  auto x = number_arg(args, "x");
  auto y = number_arg(args, "y");
  if (!x || !y) return std::unexpected(std::string(kUseCoordinates));
  std::string button = "left";
  if (auto found = args.find("button"); found != args.end() && found->is_string()) button = found->get<std::string>();
  const std::uint64_t count = unsigned_arg(args, "count").value_or(1);
  // The range test also makes the later cast of count to 32 bits lossless.
  if (count < 1 || count > 3) return std::unexpected(fmt::format("browser_click count must be between 1 and {}", 3));
  // Parsed although a non-empty result is refused next, so a misspelt name gets the error that
  // lists the valid ones.
  auto modifiers = parse_click_modifiers(args);
  if (!modifiers) return std::unexpected(modifiers.error());
  if (!modifiers->empty())
    return std::unexpected(std::string(
        "click modifiers (Shift/Cmd/Ctrl/Alt-click) work only in macOS agent Chrome windows for now; select with the "
        "keyboard instead (Shift+Arrow, Space)"));
  wait_while_user_has_priority(driver, window);
  if (auto placed = ensure_on_virtual_output(driver, window); !placed) return std::unexpected(placed.error());
  set_window_action(driver, window, fmt::format("Clicking ({:.0f}, {:.0f})", *x, *y));
  // Must be read before the click, as wait_for_settle compares the new captures with it.
  const auto previous = recorded_fingerprint(driver, window);
  auto point = map_to_window(driver, window, *x, *y);
  if (!point) return std::unexpected(point.error());
  // Tests the mapped y. The image's own y could be on another scale and would miss or overstate
  // the strip.
  if (auto toolbar = check_toolbar_region(driver, window, point->second); !toolbar)
    return std::unexpected(toolbar.error());
  if (auto clicked = click_window(window, button, static_cast<std::uint32_t>(count), point->first, point->second,
                                  agent_window_ids(driver));
      !clicked)
    return std::unexpected(clicked.error());
  wait_for_settle(window, previous);
  // Asks for the image even if the click changed nothing, so the caller sees the resulting state.
  return capture_window_state(driver, window, false);
}

}  // namespace bm::browser
