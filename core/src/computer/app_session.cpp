/*
 * Runs an agent's list of steps against one attached application and replies with what changed in
 * its window. A step is JSON; its target is resolved to an element number in the session's current
 * snapshot, and the driver then acts on that number. A new snapshot follows each successful step,
 * so later targets are looked up in the window as it then stands. The session also keeps the state
 * lines last reported, and the reply is the difference from those. The single-step entry adds a
 * check on whether the front window changed meanwhile.
 */
#include "computer/app_session.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <thread>
#include <algorithm>
#include <climits>

#include "system/log.h"
#include "system/text.h"

namespace bm::computer {

namespace {

constexpr auto kWaitLimit = std::chrono::seconds(5);
constexpr auto kWaitPoll = std::chrono::milliseconds(50);

// The error of one step: its message, and whether it is already a whole step error.
struct StepFailure {
  std::string message;
  // When both flags are false, run_app_steps puts "step n: " before the message.
  bool whole = false;
  bool snapshot = false;  // a failed reading ends the call with the message alone
};

std::optional<std::int64_t> integer_of(const Json* value) {
  if (!value || !value->is_number()) return std::nullopt;
  return json_int64(value);
}

// The pointer leads into the step itself, so it is valid only while the step lives and is
// unchanged. A JSON null is returned as a present value, which is why callers test for it
// separately.
const Json* key(const Json& step, const char* name) {
  if (!step.is_object()) return nullptr;
  auto found = step.find(name);
  return found == step.end() ? nullptr : &*found;
}

// A value of the wrong type counts as missing and gives the fallback.
std::string string_or(const Json& step, const char* name, std::string fallback) {
  const Json* v = key(step, name);
  return v && v->is_string() ? v->get<std::string>() : fallback;
}

// On failure the session keeps its earlier snapshot, and the driver's message goes to the caller.
bool take_snapshot_into(AppSession& session, std::string& failure) {
  auto taken = session.driver->snapshot();
  if (!taken.ok()) {
    failure = taken.error->message;
    return false;
  }
  session.snapshot = std::move(*taken.value);
  return true;
}

std::optional<StepFailure> driver_failure(const DriverStatus& status) {
  // An empty status means success for the driver, and an empty result means success for run_step.
  if (!status) return std::nullopt;
  return StepFailure{status->message};
}

std::optional<StepFailure> run_step(AppSession& session, const Json& step, std::size_t n, const std::optional<std::string>& call_window) {
  std::string action = string_or(step, "action", "click");
  std::optional<std::string> window = call_window;
  // A window named in the step overrides the one given for the whole call.
  if (const Json* w = key(step, "window"); w && w->is_string()) window = w->get<std::string>();
  Json target = step.is_object() && step.contains("target") ? step["target"] : Json(nullptr);
  auto whole = [&](std::string text) { return StepFailure{fmt::format("step {}: {}", n, text), true}; };
  auto resolve = [&](const Json& t, TargetPurpose purpose) { return resolve_step_target(session, t, purpose, window); };

  if (action == "click") {
    std::string button = string_or(step, "button", "left");
    if (button != "left" && button != "right") return whole("button is \"left\" or \"right\".");
    std::vector<std::string> names;
    const Json* mods = key(step, "modifiers");
    if (mods && !mods->is_null()) {
      if (mods->is_string()) {
        std::string text = mods->get<std::string>(), piece;
        // Splits "ctrl+shift" at the plus signs. Empty names may result, and parse_click_modifiers
        // skips them.
        for (char c : text) {
          if (c == '+') names.push_back(std::exchange(piece, {}));
          else piece += c;
        }
        names.push_back(piece);
      } else if (mods->is_array()) {
        for (const auto& item : *mods)
          if (item.is_string()) names.push_back(item.get<std::string>());
      } else {
        return whole("modifiers is a list such as [\"shift\"].");
      }
    }
    auto modifier = parse_click_modifiers(names);
    // This message has no step number yet, unlike those built by whole, so run_app_steps adds it.
    if (auto* message = std::get_if<std::string>(&modifier)) return StepFailure{*message};
    ClickModifier m = std::get<ClickModifier>(modifier);
    if (button == "right" && m != ClickModifier::None) return whole("modifiers go with a left click on a row.");
    auto number = resolve(target, TargetPurpose::Act);
    if (auto* message = std::get_if<std::string>(&number)) return StepFailure{*message};
    AppAction act;
    act.element = std::get<std::uint64_t>(number);
    // A left click without modifiers keeps the default kind, Press.
    if (button == "right") act.kind = AppAction::ContextMenu;
    else if (m != ClickModifier::None) act.kind = AppAction::SelectRow, act.mode = m == ClickModifier::Extend ? 1 : 0;
    return driver_failure(session.driver->act(act));
  }
  if (action == "type") {
    auto number = resolve(target, TargetPurpose::Type);
    if (auto* message = std::get_if<std::string>(&number)) return StepFailure{*message};
    const Json* append = key(step, "append");
    AppAction act;
    // Appending needs a literal true; anything else, such as the string "true", replaces the text.
    act.kind = append && append->is_boolean() && append->get<bool>() ? AppAction::AppendText : AppAction::ReplaceText;
    act.element = std::get<std::uint64_t>(number);
    act.text = string_or(step, "text", "");
    return driver_failure(session.driver->act(act));
  }
  if (action == "expand" || action == "collapse" || action == "open") {
    auto number = resolve(target, TargetPurpose::Act);
    if (auto* message = std::get_if<std::string>(&number)) return StepFailure{*message};
    AppAction act;
    act.kind = AppAction::RowAction;
    // These numbers are the RowAction modes the driver expects: 0 expand, 1 collapse, 2 open.
    act.mode = action == "expand" ? 0 : action == "collapse" ? 1 : 2;
    act.element = std::get<std::uint64_t>(number);
    return driver_failure(session.driver->act(act));
  }
  if (action == "scroll") {
    // A scroll may go without a target; number then stays 0 and has_target tells the driver not to
    // rely on it.
    bool has_target = !target.is_null();
    std::uint64_t number = 0;
    if (has_target) {
      auto resolved = resolve(target, TargetPurpose::Act);
      if (auto* message = std::get_if<std::string>(&resolved)) return StepFailure{*message};
      number = std::get<std::uint64_t>(resolved);
    }
    auto clamp32 = [](std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); };
    std::int32_t dx = 0, dy = 0;
    const Json* jdx = key(step, "dx");
    const Json* jdy = key(step, "dy");
    // Explicit distances win over direction and amount. With dy 5 and direction "left" the result
    // is dx 0, dy 5, since a missing or non-numeric distance counts as 0.
    if ((jdx && !jdx->is_null()) || (jdy && !jdy->is_null())) {
      dx = clamp32(integer_of(jdx).value_or(0));
      dy = clamp32(integer_of(jdy).value_or(0));
    } else {
      std::int64_t amount = 3;
      if (const Json* a = key(step, "amount"); a && a->is_number()) amount = integer_of(a).value_or(3);
      // Checked before clamping, so step_size lies between 1 and INT32_MAX and negating it below
      // cannot overflow.
      if (amount < 1) return whole("amount must be positive.");
      std::string direction = system::to_lower_ascii(string_or(step, "direction", "down"));
      std::int32_t step_size = clamp32(amount);
      // Up and left are negative, down and right positive.
      if (direction == "up") dy = -step_size;
      else if (direction == "down") dy = step_size;
      else if (direction == "left") dx = -step_size;
      else if (direction == "right") dx = step_size;
      else return whole("direction is \"up\", \"down\", \"left\" or \"right\".");
    }
    return driver_failure(session.driver->scroll(has_target, number, dx, dy));
  }
  if (action == "key") {
    const Json* k = key(step, "key");
    if (!k || !k->is_string() || system::trim(k->get_ref<const std::string&>()).empty()) return whole("missing \"key\".");
    // The trimmed view points into the step's own string, so it is copied into a string for the
    // driver.
    return driver_failure(session.driver->press_keys(std::string(system::trim(k->get_ref<const std::string&>()))));
  }
  if (action == "drag") {
    const Json* to = key(step, "to");
    if (!to || to->is_null()) return whole("missing \"to\", the element to drop on.");
    auto from = resolve(target, TargetPurpose::Act);
    if (auto* message = std::get_if<std::string>(&from)) return StepFailure{*message};
    // Both ends are resolved against the same snapshot before the driver is called, so a bad drop
    // target leaves the app untouched.
    auto onto = resolve(*to, TargetPurpose::Act);
    if (auto* message = std::get_if<std::string>(&onto)) return StepFailure{*message};
    return driver_failure(session.driver->drag(std::get<std::uint64_t>(from), std::get<std::uint64_t>(onto)));
  }
  if (action == "menu") {
    auto chosen = session.driver->choose_menu(string_or(step, "path", ""));
    if (!chosen.ok()) return StepFailure{chosen.error->message};
    return std::nullopt;
  }
  if (action == "wait") {
    std::string text = string_or(step, "text", "");
    // The steady clock keeps the limit unaffected when the system time is changed.
    auto start = std::chrono::steady_clock::now();
    for (;;) {
      std::string failure;
      if (!take_snapshot_into(session, failure)) return StepFailure{failure, false, true};
      if (wait_text_found(*session.snapshot, text)) return std::nullopt;
      // The limit is tested after a reading, so the text is looked for at least once, and a slow
      // reading that shows it still succeeds past the 5 seconds.
      if (std::chrono::steady_clock::now() - start > kWaitLimit)
        return StepFailure{fmt::format("step {}: \"{}\" did not appear within 5 seconds.", n, text), true};
      std::this_thread::sleep_for(kWaitPoll);  // sleep_for resumes after a signal on its own
    }
  }
  return whole(fmt::format("unknown action \"{}\" (click, type, scroll, key, drag, menu, wait, expand, collapse or open).", action));
}

}  // namespace

std::string format_step_error(std::size_t step, const std::string& message) { return fmt::format("step {}: {}", step, message); }

// Shift wins in either order: both "cmd", "shift" and "shift", "cmd" give Extend. Blank names are
// skipped, and a list with nothing else gives None.
std::variant<ClickModifier, std::string> parse_click_modifiers(const std::vector<std::string>& names) {
  ClickModifier result = ClickModifier::None;
  for (const auto& raw : names) {
    std::string name = system::to_lower_ascii(system::trim(raw));
    if (name.empty()) continue;
    if (name == "shift") result = ClickModifier::Extend;
    else if (name == "cmd" || name == "ctrl" || name == "meta" || name == "command" || name == "control") {
      if (result != ClickModifier::Extend) result = ClickModifier::AddOrRemove;
    } else {
      return fmt::format("unknown click modifier \"{}\" (shift, cmd or ctrl).", name);
    }
  }
  return result;
}

// Tries a number first, then an exact label, then a part of a label. Label searches keep to the
// window scope, while a number is looked up across all elements of the snapshot. The error texts
// carry no step number.
std::variant<std::uint64_t, std::string> resolve_step_target(const AppSession& session, const Json& target, TargetPurpose purpose,
                                                             const std::optional<std::string>& window) {
  if (!session.snapshot) return std::string("Call get_app_state first.");
  const auto& elements = session.snapshot->elements;
  std::optional<std::string> scope;
  // A blank window title sets no scope; otherwise any window whose title contains the text
  // matches, letter case ignored.
  std::string window_text = window ? std::string(system::trim(*window)) : "";
  if (!window_text.empty()) scope = system::to_lower(window_text);
  auto in_scope = [&](const SnapshotElement& e) { return !scope || system::to_lower(e.window).find(*scope) != std::string::npos; };
  auto by_number = [&](std::uint64_t n) -> std::variant<std::uint64_t, std::string> {
    for (const auto& e : elements)
      if (e.number == n) return n;
    return fmt::format("Element {} is not in the current state. Call get_app_state for the current elements.", n);
  };
  std::string words_source;
  std::string target_text;
  // A non-negative integer may be stored as signed or unsigned JSON, so both forms are accepted.
  // Negative numbers, fractions and other types fall through to the "no target" error.
  if (target.is_number_unsigned() || (target.is_number_integer() && target.get<std::int64_t>() >= 0)) {
    return by_number(target.get<std::uint64_t>());
  }
  if (target.is_string()) {
    target_text = target.get<std::string>();
    std::string s(system::trim(target_text));
    // A label made of digits wins over an element number: with a button labelled "7" in scope, the
    // target "7" means that button, not element 7.
    bool exact_label = std::ranges::any_of(elements, [&](const SnapshotElement& e) { return system::trim(e.label) == s && in_scope(e); });
    if (!exact_label)
      if (auto n = system::parse_plus_unsigned<std::uint64_t>(s)) return by_number(*n);
    words_source = s;
  }
  std::string words = system::to_lower(words_source);
  if (words.empty()) return std::string("A step has no target.");
  // Returns the first match fit for the purpose, pressable for Act or editable for Type. If none
  // is fit, the first match of all is returned, and the driver decides what to do with it.
  auto choose = [&](auto matches) -> std::optional<std::uint64_t> {
    const SnapshotElement* first = nullptr;
    for (const auto& e : elements) {
      if (!in_scope(e) || !matches(system::to_lower(e.label))) continue;
      if (!first) first = &e;
      if (purpose == TargetPurpose::Act ? e.press : e.edit) return e.number;
    }
    if (first) return first->number;
    return std::nullopt;
  };
  // The whole exact pass runs before the partial one. For "ok", a control labelled "OK" is chosen
  // ahead of an earlier "Book", even if just the latter can be pressed.
  if (auto n = choose([&](const std::string& l) { return l == words; })) return *n;
  if (auto n = choose([&](const std::string& l) { return l.find(words) != std::string::npos; })) return *n;
  if (scope)
    return fmt::format("No control is named \"{}\" in window matching \"{}\". Call get_app_state for the current elements.", target_text,
                       window_text);
  return fmt::format("No control is named \"{}\". Call get_app_state for the current elements.", target_text);
}

// Looks in visible texts, labels and values. An empty text is found as soon as the snapshot holds
// one text or element.
bool wait_text_found(const AppSnapshot& snapshot, const std::string& text) {
  std::string wanted = system::to_lower(text);
  for (const auto& t : snapshot.texts)
    if (system::to_lower(t).find(wanted) != std::string::npos) return true;
  for (const auto& e : snapshot.elements) {
    if (system::to_lower(e.label).find(wanted) != std::string::npos) return true;
    if (e.value && system::to_lower(*e.value).find(wanted) != std::string::npos) return true;
  }
  return false;
}

// Stops at the first failing step; the steps before it stay done. On such a return last_lines is
// left alone, so the next reply still compares with what was last reported.
ToolReply run_app_steps(AppSession& session, const std::vector<Json>& steps, const std::optional<std::string>& window) {
  bool had_snapshot = session.snapshot.has_value();
  std::string failure;
  if (!had_snapshot && !take_snapshot_into(session, failure)) return {failure, true};
  // Starting from the last reported lines makes the reply include changes that happened between
  // calls, not just those the steps caused.
  StateLines before = session.last_lines ? *session.last_lines : state_lines(*session.snapshot);
  if (steps.empty()) {
    // With no steps the call is a refresh. If the snapshot was taken just above, a second reading
    // would add nothing.
    if (had_snapshot) {
      system::log_line("zor", "app_do: empty steps, refreshing snapshot");
      if (!take_snapshot_into(session, failure)) return {failure, true};
    }
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    std::size_t n = i + 1;
    if (auto failed = run_step(session, steps[i], n, window)) {
      if (failed->snapshot || failed->whole) return {failed->message, true};
      return {format_step_error(n, failed->message), true};
    }
    // Without this reading the next step would be resolved against the old window. Element numbers
    // in later steps therefore refer to this new snapshot.
    if (!take_snapshot_into(session, failure)) return {failure, true};
  }
  StateLines after = state_lines(*session.snapshot);
  StateDiff diff = diff_state_lines(before, after);
  ToolReply reply;
  switch (diff.kind) {
    case StateDiff::Kind::Unchanged:
      system::log_line("zor", "app_do: window unchanged");
      reply.text = "Nothing changed since your last read.";
      break;
    case StateDiff::Kind::Changed:
      system::log_line("zor", "app_do: sent changed lines only");
      // The first state line is put ahead of the changed lines.
      reply.text = after[0] + "\n" + diff.text;
      break;
    case StateDiff::Kind::TooMany:
      reply.text = render_state_page(after, 0, "get_app_state");
      break;
  }
  // Moved last because the reply is built from these lines.
  session.last_lines = std::move(after);
  return reply;
}

void push_timesheet_day_find(std::vector<Json>& calls, std::int32_t day) {
  Json call = Json::object();
  call["tool"] = "get_app_state";
  call["find"] = fmt::format("2026-03-{:02} | Atlas |", day);
  calls.push_back(std::move(call));
}

// The before value must be read ahead of the tool's run. Without a probe the later value is none,
// so a caller that also passes none gets no note. Calls are counted either way, and the notes keep
// the newest 64.
void check_front_window(AppSession& session, const std::string& tool, const std::optional<std::string>& before) {
  std::optional<std::string> after = session.probe ? session.probe->front_window() : std::nullopt;
  ++session.calls;
  if (after == before) return;
  session.front_window_notes.push_back(
      fmt::format("{} took the front window: {} became {}", tool, before.value_or("(none)"), after.value_or("(none)")));
  while (session.front_window_notes.size() > 64) session.front_window_notes.erase(session.front_window_notes.begin());
  system::log_line("zor", fmt::format("focus check: {} changed the front window", tool));
}

ToolReply run_single_step(AppSession& session, const std::string& tool, const Json& step) {
  // Read before the step runs, or a change caused by the step would go unseen.
  std::optional<std::string> before = session.probe ? session.probe->front_window() : std::nullopt;
  ToolReply reply = run_app_steps(session, {step}, std::nullopt);
  // Runs after a failed step as well, since that step may already have moved the front window.
  check_front_window(session, tool, before);
  return reply;
}

}  // namespace bm::computer
