/*
 * Takes a tool name with JSON arguments, finds or opens the session of the named app, runs the
 * tool on it and returns a reply or an error text. Sessions are stored under the trimmed,
 * lower-cased app argument and reused by later calls, while state.attached holds the same keys in
 * order of use. A new session comes from the bench app if one is installed, else from the
 * simulator when that is switched on, else from an AT-SPI driver. Reads and app_do sample the
 * front window first and pass it to check_front_window afterwards.
 */
#include "computer/app_tools.h"

#include <algorithm>
#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "computer/app_helpers.h"
#include "computer/atspi_driver.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::computer {

namespace {

// The static sits inside the function so that it is built on first use; a factory can then be set
// even while globals of other files are still being initialised.
std::function<std::unique_ptr<AppSession>()>& sim_factory() {
  static std::function<std::unique_ptr<AppSession>()> factory;
  return factory;
}

// Only the exact value "1" counts; "true", "0" or an unset variable leave the simulator off. The
// variable is read anew on each call.
bool sim_on() {
  const char* value = std::getenv("BRINDLEMOR_ZOR_SIM");
  return value && std::string_view(value) == "1";
}

class ActiveWindowProbe final : public FrontWindowProbe {
 public:
  std::optional<std::string> front_window() override { return active_window_label(); }
};

ToolReply error(std::string text) { return {std::move(text), true}; }

// Null means the key is absent or arguments is no object. A JSON null comes back as a valid
// pointer, so callers test the type as well. The pointer leads into arguments and lives no longer
// than it.
const Json* argument(const Json& arguments, const char* name) {
  if (!arguments.is_object()) return nullptr;
  auto found = arguments.find(name);
  return found == arguments.end() ? nullptr : &*found;
}

ToolReply list_apps(const AppToolState& state) {
  std::vector<BusApp> apps;
  // The pid 1 is made up, and call_app_tool accepts "1" as the key of the bench and simulated apps
  // to match it.
  if (state.bench) apps.push_back({state.bench->name, 1});
  else if (sim_on()) {
    if (sim_factory()) apps.push_back({"Bench", 1});
  } else {
    for (auto& app : list_bus_apps())
      if (!hide_from_app_list(app.name, app.pid)) apps.push_back(std::move(app));
  }
  system::log_line("zor", fmt::format("list_apps: {} app(s)", apps.size()));
  if (apps.empty()) return {"No app with a window can be read now."};
  std::string text;
  for (std::size_t i = 0; i < apps.size(); ++i) text += fmt::format("{}{}\tpid {}", i ? "\n" : "", apps[i].name, apps[i].pid);
  return {text};
}

// Rewrites the call as a single step in the app_do form, so click and set_value go through
// run_single_step; set_value becomes the action "type".
ToolReply click_or_set(AppSession& session, const std::string& tool, const Json& arguments) {
  const Json* index = argument(arguments, "element_index");
  // Whole numbers from 0 up pass straight through. Of the rest, 3.0 is let in by the inner test,
  // while -1, 2.5 and "3" are refused. The upper bound is 2^64, since casting a larger double to
  // uint64 is undefined.
  if (!index || !index->is_number() || index->is_number_float() || (index->is_number_integer() && !index->is_number_unsigned() && index->get<std::int64_t>() < 0)) {
    // an integral float such as 3.0 also names element 3
    if (!(index && index->is_number_float() && index->get<double>() >= 0 && index->get<double>() == std::floor(index->get<double>()) &&
          index->get<double>() < 1.8446744073709552e19))
      return error("Missing argument \"element_index\".");
  }
  const Json* text = argument(arguments, "text");
  if (tool == "set_value" && (!text || !text->is_string())) return error("Missing argument \"text\".");
  Json step = Json::object();
  step["action"] = tool == "click" ? "click" : "type";
  step["target"] = index->is_number_float() ? Json(static_cast<std::uint64_t>(index->get<double>())) : *index;
  step["text"] = text && text->is_string() ? *text : Json(nullptr);
  if (tool == "set_value") {
    // A value of the wrong type is left out rather than refused, here and for button, so the step
    // runs as if it had not been given.
    if (const Json* append = argument(arguments, "append"); append && append->is_boolean()) step["append"] = *append;
  } else if (const Json* button = argument(arguments, "button"); button && button->is_string()) {
    step["button"] = *button;
  }
  return run_single_step(session, tool, step);
}

ToolReply get_app_state(AppSession& session, const Json& arguments) {
  // An empty menu string still counts as a menu request. This branch leaves the stored snapshot
  // and last_lines as they were.
  if (const Json* menu = argument(arguments, "menu"); menu && menu->is_string()) {
    std::optional<std::string> before = session.probe ? session.probe->front_window() : std::nullopt;
    auto listed = session.driver->list_menu(menu->get<std::string>());
    check_front_window(session, "get_app_state", before);
    if (!listed.ok()) return error(listed.error->message);
    return {*listed.value};
  }
  std::size_t from = 0;
  if (const Json* f = argument(arguments, "from"); f && f->is_number_integer()) {
    auto value = json_int64(f);
    // Zero and negative values mean reading from the top.
    if (value && *value > 0) from = static_cast<std::size_t>(*value);
  }
  std::optional<std::string> find, window;
  if (const Json* f = argument(arguments, "find"); f && f->is_string()) find = f->get<std::string>();
  if (const Json* w = argument(arguments, "window"); w && w->is_string()) window = w->get<std::string>();
  std::optional<std::string> before = session.probe ? session.probe->front_window() : std::nullopt;
  // The lambda gathers the many early returns, so that check_front_window below runs after each
  // outcome, a failed snapshot included.
  auto reply = [&]() -> ToolReply {
    auto taken = session.driver->snapshot();
    if (!taken.ok()) return error(taken.error->message);
    session.snapshot = std::move(*taken.value);
    StateLines lines = state_lines(*session.snapshot);
    // Dereferences find, so it may only be called once find is known to be set.
    auto found_lines = [&](const StateLines& from_lines) -> ToolReply {
      auto kept = find_state_lines(*find, from_lines);
      if (kept.empty()) return {fmt::format("No line holds \"{}\".", *find)};
      std::string text;
      for (std::size_t i = 0; i < kept.size(); ++i) text += (i ? "\n" : "") + kept[i];
      return {text};
    };
    // A window of blanks only is treated as if none had been given.
    std::string window_text = window ? std::string(system::trim(*window)) : "";
    if (!window_text.empty()) {
      auto filtered = filter_window_lines(lines, session.snapshot->window_title, system::to_lower(window_text));
      if (!filtered) return {fmt::format("No window matches \"{}\".", window_text)};
      if (find) return found_lines(*filtered);
      return {render_state_page(*filtered, from, "get_app_state")};
    }
    if (find) return found_lines(lines);
    ToolReply out;
    // A read with from asks for a further part of the page, and a first read has nothing to
    // compare with; both get lines, not a diff.
    if (from > 0 || !session.last_lines) {
      out.text = render_state_page(lines, from, "get_app_state");
    } else {
      StateDiff diff = diff_state_lines(*session.last_lines, lines);
      if (diff.kind == StateDiff::Kind::Unchanged) out.text = "Nothing changed since your last read.";
      else if (diff.kind == StateDiff::Kind::Changed) out.text = lines[0] + "\n" + diff.text;
      else out.text = render_state_page(lines, 0, "get_app_state");
    }
    // Each unfiltered read becomes the base of the next diff. Reads with find or a window return
    // earlier, so they do not alter what "since your last read" refers to.
    session.last_lines = std::move(lines);
    return out;
  }();
  check_front_window(session, "get_app_state", before);
  return reply;
}

ToolReply app_do(AppSession& session, const Json& arguments) {
  std::vector<Json> steps;
  if (const Json* s = argument(arguments, "steps"); s && s->is_array()) steps.assign(s->begin(), s->end());
  std::optional<std::string> window;
  if (const Json* w = argument(arguments, "window"); w && w->is_string()) window = w->get<std::string>();
  std::optional<std::string> before = session.probe ? session.probe->front_window() : std::nullopt;
  ToolReply reply = run_app_steps(session, steps, window);
  check_front_window(session, "app_do", before);
  return reply;
}

// Removes the key from both containers, which must hold the same keys. This destroys the session
// and its driver, so no reference to it may be used afterwards.
void forget(AppToolState& state, const std::string& key) {
  state.sessions.erase(key);
  std::erase(state.attached, key);
}

}  // namespace

void set_sim_session_factory(std::function<std::unique_ptr<AppSession>()> factory) { sim_factory() = std::move(factory); }

bool is_app_tool(std::string_view name) {
  return name == "list_apps" || name == "get_app_state" || name == "click" || name == "set_value" || name == "app_do";
}

// Returns the sentence to show when the app is refused, or nullopt. Text that parses as a pid is
// checked by process first and then still passes through the name checks.
std::optional<std::string> refuse_attached_app(const std::string& app) {
  if (auto pid = system::parse_plus_unsigned<std::uint32_t>(app)) {
    auto chain = own_process_chain();
    if (std::ranges::find(chain, *pid) != chain.end()) {
      system::log_line("zor", "refused app: a process of Brindlemor's own chain");
      return std::string("Brindlemor's own windows cannot be read or driven by Computer Use.");
    }
    if (process_is_protected(*pid)) {
      return std::string("Protected system authentication and password manager windows cannot be read or driven by Computer Use.");
    }
  }
  std::string lowered = system::to_lower(app);
  if (lowered.find("brindlemor") != std::string::npos) {
    system::log_line("zor", "refused app: a name with the product word");
    return std::string("Brindlemor's own windows cannot be read or driven by Computer Use.");
  }
  bool has_slash = app.find('/') != std::string::npos || app.find('\\') != std::string::npos;
  if (is_protected_app_name(app) || (has_slash && is_protected_app_path(app)))
    return std::string("Protected system authentication and password manager windows cannot be read or driven by Computer Use.");
  // The comparison is with the whole name: "Mail.app" is lowered, loses its last four characters
  // and matches "mail", while "mailbox" does not.
  std::string bare = lowered;
  if (bare.ends_with(".app")) bare.resize(bare.size() - 4);
  if (bare == "mail" || bare == "com.apple.mail")
    return std::string(
        "External mail apps (macOS Mail.app) cannot be read or driven by Computer Use. Use Brindlemor's built-in mail tools "
        "(mail_list, mail_read, mail_send, mail_mark, mail_attachment) instead.");
  return std::nullopt;
}

std::variant<std::unique_ptr<AppDriver>, std::string> open_app_driver(const std::string& app) {
  if (auto refused = refuse_attached_app(app)) return *refused;
  auto attached = attach_app(app);
  if (!attached) return attached.error();
  // Checked again after attaching, because the argument may have been a bare pid; only now are the
  // app's own name and pid known.
  if (auto refused = check_app_access(attached->name, attached->pid)) return refused->message;
  return std::unique_ptr<AppDriver>(std::make_unique<AtspiDriver>(std::move(*attached)));
}

ToolReply call_app_tool(AppToolState& state, const std::string& tool, const Json& arguments) {
  if (tool == "list_apps") return list_apps(state);
  const Json* app_arg = argument(arguments, "app");
  std::string trimmed = app_arg && app_arg->is_string() ? std::string(system::trim(app_arg->get_ref<const std::string&>())) : "";
  if (trimmed.empty()) return error("Missing argument \"app\": an app's name or process id, as list_apps gives them.");
  // "Files" and " files " share one session, but a name and a pid for the same app are different
  // keys and get a session each.
  std::string key = system::to_lower(trimmed);
  // Repeated on each call, also for an app already attached, and a refusal drops its session.
  if (!state.bench && !sim_on()) {
    if (auto refused = refuse_attached_app(trimmed)) {
      forget(state, key);
      return error(*refused);
    }
  }
  auto found = state.sessions.find(key);
  if (found == state.sessions.end()) {
    std::unique_ptr<AppSession> session;
    std::string no_window = fmt::format("No app matching \"{}\" has a window open.", trimmed);
    if (state.bench) {
      if (key != system::to_lower(state.bench->name) && key != "1") return error(no_window);
      session = state.bench->make_session();
    } else if (sim_on()) {
      if ((key != "1" && key != "bench") || !sim_factory()) return error(no_window);
      session = sim_factory()();
    } else {
      auto opened = open_app_driver(trimmed);
      if (auto* message = std::get_if<std::string>(&opened)) return error(*message);
      session = std::make_unique<AppSession>();
      session->driver = std::move(std::get<std::unique_ptr<AppDriver>>(opened));
      session->probe = std::make_unique<ActiveWindowProbe>();
    }
    // Stored only once opening has succeeded, so a failed attempt leaves no entry behind.
    found = state.sessions.emplace(key, std::move(session)).first;
  }
  // Moves the key to the back as the most recently used. With a, b, c and d attached, a call for e
  // drops a; had a been called just before, b would go instead. The current key is last, so its
  // own session survives the loop.
  std::erase(state.attached, key);
  state.attached.push_back(key);
  while (state.attached.size() > kMaxAttachedApps) {
    // Copied because erasing the front element destroys the string that is still needed as the map
    // key.
    std::string dropped = state.attached.front();
    state.attached.erase(state.attached.begin());
    state.sessions.erase(dropped);
    system::log_line("zor", fmt::format("let go of app '{}': more than {} attached", dropped, kMaxAttachedApps));
  }
  system::log_line("zor", fmt::format("tool {} called", tool));
  AppSession& session = *state.sessions.at(key);
  ToolReply reply;
  if (tool == "click" || tool == "set_value") reply = click_or_set(session, tool, arguments);
  else if (tool == "get_app_state") reply = get_app_state(session, arguments);
  else if (tool == "app_do") reply = app_do(session, arguments);
  else reply = error(fmt::format("Unknown tool {}.", tool));
  if (reply.error) {
    system::log_line("zor", fmt::format("tool {} failed", tool));
    // Errors with these beginnings keep the session. Any other, such as a failed snapshot or an
    // unknown tool, drops it, so the next call attaches afresh with no earlier reading to diff
    // against. Rewording an error can therefore change whether the app stays attached.
    if (!reply.text.starts_with("step ") && !reply.text.starts_with("Element ") && !reply.text.starts_with("Missing ")) forget(state, key);
  }
  return reply;
}

}  // namespace bm::computer
