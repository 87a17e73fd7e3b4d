// browser_do: a short script of coordinate steps on one agent window, each carried out by
// the operation its single-purpose tool uses, answered with one line per step and the
// window's final state.
#include "browser/browser_do.h"

#include <filesystem>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "browser/address_rules.h"
#include "browser/agent_keys.h"
#include "browser/agent_pointer.h"
#include "browser/chrome_driver.h"
#include "browser/chrome_profiles.h"
#include "browser/display_text.h"
#include "browser/driver_support.h"
#include "browser/target_window.h"
#include "system/text.h"

namespace bm::browser {

namespace {

namespace fs = std::filesystem;
using namespace tool_support;
using Result = std::expected<BrowserToolOutput, std::string>;

constexpr std::size_t kMostSteps = 64;
// Counted in UTF-8 characters, not bytes.
constexpr std::size_t kMostTypedChars = 16384;
constexpr std::uint64_t kLongestWaitMs = 10000;

// Reads `kind` only when `action` is absent; an `action` that is not a string gives nothing even
// beside a valid `kind`. check_steps treats nothing as an empty name, and run_step turns it into
// an error.
std::optional<std::string> step_action(const Json& step) {
  if (!step.is_object()) return std::nullopt;
  auto found = step.find("action");
  if (found == step.end()) found = step.find("kind");
  if (found == step.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

bool is_click(std::string_view action) {
  return action == "click" || action == "double_click" || action == "triple_click" || action == "right_click";
}

// run_step refuses these while no window is known. `open` is left out because it can supply the
// window itself.
bool needs_window(std::string_view action) {
  return is_click(action) || action == "hover" || action == "drag" || action == "scroll" || action == "type" ||
         action == "key" || action == "press" || action == "switch_tab" || action == "handoff";
}

// A new action must be listed here or in needs_window, or run_step refuses it as unsupported. It
// also needs its own branch there, since whatever passes every branch is handled as a hand-off.
bool is_known(std::string_view action) {
  return needs_window(action) || action == "open" || action == "wait" || action == "screenshot";
}

// Everything that can be refused is refused before the first step runs.
std::expected<void, std::string> check_steps(const Json& steps) {
  for (const Json& step : steps) {
    // A step without a readable action still goes through the target and payment checks under an
    // empty name; run_step reports it when its turn comes.
    const auto action = step_action(step).value_or("");
    // run_step calls the operations directly, past the target checks in run_browser_tool, so those
    // checks are made here: element targets for typing, text targets for the rest.
    if (action == "type") {
      if (auto refused = refuse_element_target(step); !refused) return refused;
      if (auto text = string_arg(step, "text"); text && system::utf8_char_count(*text) > kMostTypedChars)
        return std::unexpected(fmt::format("browser_type text exceeds {} character limit", kMostTypedChars));
    } else if (auto refused = refuse_text_target(step); !refused) {
      return refused;
    }
    if (is_click(action)) {
      // A missing count passes, while 0 and 4 are refused.
      if (auto count = unsigned_arg(step, "count"); count && (*count < 1 || *count > 3))
        return std::unexpected(fmt::format("browser_click count must be between 1 and {}", 3));
      // Parsed only to find bad modifiers early. The result is dropped, and browser_click later
      // gets the step itself.
      if (auto modifiers = parse_click_modifiers(step); !modifiers) return std::unexpected(modifiers.error());
    }
    if (action == "key" || action == "press") {
      // A missing key passes here and is refused by run_step, after earlier steps have run.
      if (auto key = string_arg(step, "key"); key && is_blocked_browser_shortcut(*key))
        return std::unexpected(fmt::format("blocked browser shortcut: {}", clean_display_text(*key, 64)));
    }
    if (action == "open") {
      // The address is normalised only to learn whether it is acceptable; the step keeps its own
      // text. An open without a url passes.
      if (auto url = string_arg(step, "url")) {
        if (auto normalized = normalize_browser_url(system::trim(*url), true); !normalized)
          return std::unexpected(normalized.error());
      }
      if (auto profile = string_arg(step, "profile")) {
        if (auto valid = validate_chrome_profile(profile); !valid) return std::unexpected(valid.error());
      }
    }
    if (action == "switch_tab") {
      auto index = unsigned_arg(step, "index");
      if (!index || *index < 1) return std::unexpected(std::string("browser_do switch_tab requires a 1-based `index` (>= 1)"));
    }
    // Made for every step whatever its action, and last, so the refusals above are reported first.
    if (auto payment = check_payment_step(step); !payment) return payment;
  }
  return {};
}

// Without a line feed, find gives npos and substr keeps the whole text.
std::string first_line(std::string_view text) { return std::string(text.substr(0, text.find('\n'))); }

// What the pointer and key steps do before any input: the page may take input, the
// user's own input goes first, and the window is on the agent monitor.
std::expected<WindowPlacement, std::string> input_guards(ChromeDriver& driver, std::uint32_t window) {
  // The order matters: a refused address ends the step before any waiting, and the placement is
  // taken after the wait, when the user may have moved the window.
  if (auto allowed = check_window_url_allowed(driver, window); !allowed) return std::unexpected(allowed.error());
  wait_while_user_has_priority(driver, window);
  return ensure_on_virtual_output(driver, window);
}

// A whole number of a scroll offset; a fractional or missing one takes the default.
std::int32_t scroll_offset(const Json& step, std::string_view key, std::int32_t fallback) {
  auto found = step.find(key);
  if (found == step.end() || !found->is_number_integer()) return fallback;
  // The JSON library stores non-negative integers from parsed text as unsigned, so 300 is read
  // here and -300 by the signed read below.
  if (found->is_number_unsigned()) {
    auto value = found->get<std::uint64_t>();
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  }
  return static_cast<std::int32_t>(found->get<std::int64_t>());
}

// What the steps of one call share. `window` starts as the resolved target and an open may replace
// it, so later steps act on whatever it then holds. `caller` is a reference and must outlive the
// run.
struct Run {
  ChromeDriver& driver;
  const std::string& caller;
  std::optional<std::uint32_t> caller_pid;
  std::optional<std::uint32_t> window;
  std::vector<std::string> lines;
  bool handoff_timed_out = false;
  // True when the call has a `window` key, whatever its value.
  bool named_window = false;
};

// One step; false when the remaining steps are to be skipped.
std::expected<bool, std::string> run_step(Run& run, const Json& step, std::size_t position) {
  const std::size_t n = position + 1;
  auto action = step_action(step);
  if (!action) return std::unexpected(fmt::format("step {} missing `action`", position));
  if (!is_known(*action)) return std::unexpected(fmt::format("unsupported browser_do action: {}", *action));
  if (needs_window(*action) && !run.window) {
    if (*action == "switch_tab") return std::unexpected(std::string("no window open for switch_tab"));
    if (*action == "handoff") return std::unexpected(std::string("no window open for handoff"));
    return std::unexpected(std::string("no window open"));
  }
  ChromeDriver& driver = run.driver;

  if (*action == "open") {
    // A leading open goes through browser_open even if the caller already has a window, unless the
    // call named one. Later opens load into the current window, and use browser_open only when
    // there is none.
    if ((position == 0 && !run.named_window) || !run.window) {
      auto opened = browser_open(driver, step, run.caller, run.caller_pid);
      if (!opened) return std::unexpected(opened.error());
      // Looked up with empty arguments, so the caller alone decides which window is found. A
      // failed lookup does not fail the open; it leaves the run without a window.
      auto now = resolve_target_window(driver, Json::object(), run.caller);
      run.window = now ? std::optional(*now) : std::nullopt;
      run.lines.push_back(fmt::format("step {}: open ok ({})", n, first_line(opened->text)));
    } else {
      auto url = string_arg(step, "url").value_or("");
      if (auto loaded = open_in_place(driver, *run.window, system::trim(url)); !loaded)
        return std::unexpected(loaded.error());
      run.lines.push_back(fmt::format("step {}: open ok (window: {})", n, *run.window));
    }
    return true;
  }
  const std::uint32_t window = *run.window;
  if (is_click(*action)) {
    // Works on a copy, so that the run's window replaces one given in the step and the action's
    // own count or button wins: a double_click with count 3 is sent with count 2.
    Json click = step;
    click["window"] = window;
    if (*action == "double_click") click["count"] = 2;
    if (*action == "triple_click") click["count"] = 3;
    if (*action == "right_click") click["button"] = "right";
    if (auto clicked = browser_click(driver, click, run.caller); !clicked) return std::unexpected(clicked.error());
    run.lines.push_back(fmt::format("step {}: {} ok", n, *action));
    return true;
  }
  if (*action == "type") {
    Json typing = step;
    typing["window"] = window;
    if (auto typed = browser_type(driver, typing, run.caller); !typed) return std::unexpected(typed.error());
    run.lines.push_back(fmt::format("step {}: type ok", n));
    return true;
  }
  if (*action == "hover" || *action == "drag" || *action == "scroll" || *action == "key" || *action == "press") {
    auto placed = input_guards(driver, window);
    if (!placed) return std::unexpected(placed.error());
    const auto agents = agent_window_ids(driver);
    if (*action == "hover") {
      auto x = number_arg(step, "x"), y = number_arg(step, "y");
      if (!x || !y) return std::unexpected(std::string(kUseCoordinates));
      auto at = map_to_window(driver, window, *x, *y);
      if (!at) return std::unexpected(at.error());
      if (auto moved = hover_window(window, at->first, at->second, agents); !moved)
        return std::unexpected(moved.error());
      run.lines.push_back(fmt::format("step {}: hover ok", n));
    } else if (*action == "drag") {
      auto x1 = number_arg(step, "x1"), y1 = number_arg(step, "y1");
      // Each start coordinate falls back by itself, so x1 together with y is a valid start. The
      // end point has no such fallback.
      if (!x1) x1 = number_arg(step, "x");
      if (!y1) y1 = number_arg(step, "y");
      if (!x1 || !y1) return std::unexpected(std::string(kUseCoordinates));
      auto x2 = number_arg(step, "x2"), y2 = number_arg(step, "y2");
      if (!x2 || !y2) return std::unexpected(std::string("drag requires x2, y2"));
      auto from = map_to_window(driver, window, *x1, *y1);
      if (!from) return std::unexpected(from.error());
      auto to = map_to_window(driver, window, *x2, *y2);
      if (!to) return std::unexpected(to.error());
      // Both ends are mapped and checked before drag_window is called, so a refused end point
      // stops the step before the drag starts.
      if (auto toolbar = check_toolbar_region(driver, window, from->second); !toolbar)
        return std::unexpected(toolbar.error());
      if (auto toolbar = check_toolbar_region(driver, window, to->second); !toolbar)
        return std::unexpected(toolbar.error());
      if (auto dragged = drag_window(window, from->first, from->second, to->first, to->second, agents); !dragged)
        return std::unexpected(dragged.error());
      run.lines.push_back(fmt::format("step {}: drag ok", n));
    } else if (*action == "scroll") {
      // Each axis defaults by itself to the middle of the placement: 1280 by 800 gives 640, 400.
      // The default point is then mapped like a given one.
      double x = number_arg(step, "x").value_or(placed->width / 2);
      double y = number_arg(step, "y").value_or(placed->height / 2);
      auto at = map_to_window(driver, window, x, y);
      if (!at) return std::unexpected(at.error());
      const std::int32_t dx = scroll_offset(step, "dx", 0);
      const std::int32_t dy = scroll_offset(step, "dy", 300);
      if (auto scrolled = scroll_window(window, dx, dy, at->first, at->second, agents); !scrolled)
        return std::unexpected(scrolled.error());
      run.lines.push_back(fmt::format("step {}: scroll ok", n));
    } else {
      auto key = string_arg(step, "key");
      if (!key) return std::unexpected(std::string("key step requires `key`"));
      if (auto pressed = press_key_combo(window, *key, agents); !pressed) return std::unexpected(pressed.error());
      run.lines.push_back(fmt::format("step {}: key ok", n));
    }
    return true;
  }
  if (*action == "wait") {
    // A missing `ms` waits 500, and 60000 is cut to 10000. The step's line reports the time after
    // the cut.
    const std::uint64_t ms = std::min(unsigned_arg(step, "ms").value_or(500), kLongestWaitMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    run.lines.push_back(fmt::format("step {}: wait {}ms", n, ms));
    return true;
  }
  // Nothing is captured at this point; run_browser_do reads the window's state once, after the
  // last step.
  if (*action == "screenshot") {
    run.lines.push_back(fmt::format("step {}: screenshot", n));
    return true;
  }
  if (*action == "switch_tab") {
    const auto index = unsigned_arg(step, "index").value_or(0);
    // Capped before narrowing to 32 bits: 4294967297 would otherwise become 1 and select the first
    // tab.
    auto tab = switch_to_tab(driver, window, static_cast<std::uint32_t>(std::min<std::uint64_t>(index, 0xffffffffu)));
    if (!tab) return std::unexpected(tab.error());
    run.lines.push_back(fmt::format("step {}: switch_tab {} ({})", n, index, clean_display_text(tab->title, 128)));
    return true;
  }
  // The hand-off: the user takes over until they say done or its time runs out.
  const std::string reason = string_arg(step, "reason").value_or("User action required");
  // An error ends the whole call, true lets the next step run, and false marks the timeout and
  // makes run_browser_do skip the remaining steps while still answering normally.
  auto completed = handoff_to_user(driver, window, reason);
  if (!completed) return std::unexpected(completed.error());
  if (*completed) {
    run.lines.push_back(fmt::format("step {}: handoff completed by user", n));
    return true;
  }
  run.lines.push_back(
      fmt::format("step {}: handoff timed out after waiting; task moved to waiting and session released", n));
  run.handoff_timed_out = true;
  return false;
}

// Chrome gives unfinished downloads this ending, so "report.pdf.crdownload" is partial. A file
// named just ".crdownload" has its dot at position 0 and does not count.
bool is_partial_download(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "crdownload";
}

}  // namespace

std::expected<BrowserToolOutput, std::string> run_browser_do(ChromeDriver& driver, const Json& args,
                                                             const std::string& caller,
                                                             std::optional<std::uint32_t> caller_pid) {
  if (!args.is_object() || !args.contains("steps") || !args["steps"].is_array())
    return std::unexpected(std::string("browser_do requires a `steps` array"));
  const Json& steps = args["steps"];
  if (steps.size() > kMostSteps)
    return std::unexpected(fmt::format("browser_do accepts at most {} steps (got {})", kMostSteps, steps.size()));
  if (auto checked = check_steps(steps); !checked) return std::unexpected(checked.error());

  // Must be taken before the first step, or files that arrive during the run could not be told
  // from older ones.
  const auto before = downloads_snapshot();
  Run run{driver, caller, caller_pid, std::nullopt, {}, false, false};
  run.named_window = args.contains("window");
  // Finding no window is not an error yet, because an open step may supply one.
  if (auto resolved = resolve_target_window(driver, args, caller)) run.window = *resolved;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    auto step = run_step(run, steps[i], i);
    // The answer is then the error alone: the lines gathered so far are dropped, though what the
    // earlier steps did in the browser stays done.
    if (!step) return std::unexpected(step.error());
    if (!*step) break;
  }

  std::vector<std::string> downloaded;
  // Files are compared by path. One that finished during the run is listed, one still downloading
  // is not, and neither is one rewritten under a path that existed before.
  for (const auto& path : downloads_snapshot())
    if (!before.contains(path) && !is_partial_download(path))
      downloaded.push_back(clean_display_text(path.string(), 256));
  if (!downloaded.empty()) run.lines.push_back(fmt::format("downloads: {}", fmt::join(downloaded, ", ")));

  std::string listed = fmt::format("{}", fmt::join(run.lines, "\n"));
  // The step lines go ahead of the state's own text. If the capture fails, the steps have still
  // been carried out, so the answer falls back to the lines alone instead of an error.
  if (run.window) {
    if (auto state = capture_window_state(driver, *run.window, false)) {
      state->text = listed + "\n" + state->text;
      state->handoff_timed_out = run.handoff_timed_out;
      return *state;
    }
  }
  BrowserToolOutput out = text_answer(std::move(listed));
  out.handoff_timed_out = run.handoff_timed_out;
  return out;
}

}  // namespace bm::browser
