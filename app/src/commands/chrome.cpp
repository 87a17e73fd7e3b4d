/*
 * Lets the user watch the agents' browser windows and act in them: status, list and pictures,
 * opening, closing, taking a window over, and mouse or key input made on a picture. Arguments are
 * checked first; the rest runs inside run_blocking, where the shared driver is fetched anew and
 * may still be missing. The driver's window map is touched here under its registry lock, which is
 * let go before slow work such as a capture or an input. Pictures and input belong together:
 * chrome_frame stores the picture's size with the window, and the input path scales its points by
 * it. Changes to the windows are announced as a `chrome-windows` event.
 */
#include "commands/chrome.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "browser/agent_keys.h"
#include "browser/agent_pointer.h"
#include "browser/browser_dispatch.h"
#include "browser/browser_status.h"
#include "browser/chrome_launcher.h"
#include "browser/display_gate.h"
#include "browser/virtual_display.h"
#include "browser/window_capture.h"
#include "browser/window_control.h"
#include "browser/window_registry.h"
#include "browser_service.h"
#include "desktop_services.h"
#include "shell/args.h"
#include "system/base64.h"
#include "system/log.h"
#include "system/text.h"
#include "system/threads.h"
#include "task_frame.h"

namespace bm::app::commands {
namespace {

using shell::CommandResult;

// The window that the program holds its agent windows in; none before the window is made.
std::shared_ptr<browser::ChromeDriver> driver() { return desktop_app().agent_windows; }

// Emits the full list of windows, not just the difference, and does nothing while there is no
// event sink. Callers here hold no registry lock when they call it.
void windows_changed(const browser::ChromeDriver& held) {
  if (const auto* events = desktop_app().events) events->emit("chrome-windows", agent_window_records(held));
}

std::expected<std::uint32_t, std::string> window_id(const Json& args, std::string_view command) {
  auto id = shell::required_arg<std::uint32_t>(args, "windowId", command);
  if (!id) return std::unexpected(id.error());
  return *id;
}

CommandResult chrome_status(const Json&) {
  return run_blocking("chrome_status", []() -> CommandResult {
    // Before the window's driver exists there is no agent window and no agent monitor.
    auto held = driver();
    // This driver lives for this one call and is not stored in desktop_app(). Its callbacks do
    // nothing and the refusal one answers with no refusal, so browser_status gets an object to
    // read even this early.
    if (!held) held = browser::new_chrome_driver(std::nullopt, {.refusal = [] { return std::optional<std::string>(); },
                                                               .clean_leftovers = [] {},
                                                               .release_display = [] {}});
    return browser::browser_status_json(browser::browser_status(*held));
  });
}

CommandResult chrome_windows(const Json&) {
  return run_blocking("chrome_windows", []() -> CommandResult {
    auto held = driver();
    // No driver simply means no windows: an empty list, where the commands that act on a window
    // give an error.
    return held ? agent_window_records(*held) : Json::array();
  });
}

// Takes a picture on each call but sends the image only if it differs from the one the caller
// already has. The caller passes the `hash` of one answer as `prevHash` of the next.
CommandResult chrome_frame(const Json& args) {
  constexpr std::string_view kName = "chrome_frame";
  auto id = window_id(args, kName);
  if (!id) return std::unexpected(id.error());
  auto previous = shell::optional_arg<std::string>(args, "prevHash", kName);
  if (!previous) return std::unexpected(previous.error());
  return run_blocking(kName, [id = *id, previous = *previous]() -> CommandResult {
    if (browser::wayland_unsupported()) return std::unexpected(std::string(browser::kWaylandUnsupported));
    auto held = driver();
    // Looks the id up under the lock and frees it on return, so the registry isn't blocked while
    // the picture is taken. It also keeps windows that the driver doesn't hold from being
    // captured.
    auto known = [&] {
      if (!held) return false;
      std::lock_guard lock(held->registry);
      return held->windows.count(id) > 0;
    };
    if (!known()) return std::unexpected(fmt::format("window {} not found", id));
    auto picture = browser::capture_window(id);
    if (!picture) return std::unexpected(picture.error());
    // Sixteen hex digits with leading zeros, so that equal fingerprints give equal text: 255
    // becomes 00000000000000ff.
    std::string hash = fmt::format("{:016x}", picture->fingerprint);
    Json out = Json::object();
    out["window_id"] = id;
    // Without a `prevHash` this is false, so a first call gets the image.
    bool unchanged = previous && *previous == hash;
    out["unchanged"] = unchanged;
    out["hash"] = hash;
    out["width"] = picture->width;
    out["height"] = picture->height;
    // An unchanged picture saves the encoding and the transfer; its size and hash are sent all the
    // same.
    if (!unchanged) out["jpeg_base64"] = system::base64_encode(picture->jpeg);
    std::string title, url;
    Json handoff;
    {
      // The window may have left meanwhile: then its picture goes without its page.
      std::lock_guard lock(held->registry);
      // Searched again because the lock was free during the capture; an iterator or answer from
      // before it can't be relied on.
      if (auto found = held->windows.find(id); found != held->windows.end()) {
        // Stored for unchanged pictures too: map_panel_point needs the size of the latest picture
        // to turn a point in it into a point in the window.
        found->second.shot_width = picture->width;
        found->second.shot_height = picture->height;
        title = found->second.title;
        url = found->second.url;
        // Only a handoff still open is reported. With none, or one already done, `handoff` stays
        // the null it was made with.
        if (found->second.handoff && !found->second.handoff->done)
          handoff = Json{{"reason", found->second.handoff->reason}, {"started_at_ms", found->second.handoff->started_at_ms}};
      }
    }
    out["title"] = title;
    out["url"] = url;
    out["handoff"] = handoff;
    return out;
  });
}

// The user opens a page in an agent window of their own, labelled "user".
CommandResult chrome_open(const Json& args) {
  constexpr std::string_view kName = "chrome_open";
  auto url = shell::required_arg<std::string>(args, "url", kName);
  if (!url) return std::unexpected(url.error());
  auto profile = shell::optional_arg<std::string>(args, "profile", kName);
  if (!profile) return std::unexpected(profile.error());
  return run_blocking(kName, [url = *url, profile = *profile]() -> CommandResult {
    auto held = driver();
    if (!held) return std::unexpected(std::string("The agent browser has not started yet."));
    Json tool_args = Json{{"url", url}};
    // A blank profile counts as none given, so the key is left out. Any other is passed on as
    // typed, untrimmed.
    if (profile && !system::trim(*profile).empty()) tool_args["profile"] = *profile;
    auto opened = browser::run_browser_tool(*held, "browser_open", tool_args, "user", std::nullopt);
    if (!opened) return std::unexpected(opened.error());
    // The event tells whoever listens, while the caller gets the same kind of list as its answer.
    windows_changed(*held);
    return agent_window_records(*held);
  });
}

// Closes through the same browser tool entry that chrome_open uses, under the label "user".
// Without a driver no id can be known, hence the "not found" answer.
CommandResult chrome_close_window(const Json& args) {
  constexpr std::string_view kName = "chrome_close_window";
  auto id = window_id(args, kName);
  if (!id) return std::unexpected(id.error());
  return run_blocking(kName, [id = *id]() -> CommandResult {
    auto held = driver();
    if (!held) return std::unexpected(fmt::format("window {} not found", id));
    auto closed = browser::run_browser_tool(*held, "browser_close", Json{{"window", id}}, "user", std::nullopt);
    if (!closed) return std::unexpected(closed.error());
    windows_changed(*held);
    return Json(nullptr);
  });
}

// The window goes to the user's own desktop; agents no longer drive it.
CommandResult chrome_open_in_chrome(const Json& args) {
  constexpr std::string_view kName = "chrome_open_in_chrome";
  auto id = window_id(args, kName);
  if (!id) return std::unexpected(id.error());
  return run_blocking(kName, [id = *id]() -> CommandResult {
    if (browser::wayland_unsupported()) return std::unexpected(std::string(browser::kWaylandUnsupported));
    auto held = driver();
    bool known = false;
    if (held) {
      std::lock_guard lock(held->registry);
      known = held->windows.count(id) > 0;
    }
    // Checked before the move, so only a window the driver holds can be sent to the user's desktop
    // by this call.
    if (!known) return std::unexpected(fmt::format("window {} not found", id));
    // Move first, forget after: if the move fails, the window stays registered and remains with
    // the agents. The other order would lose track of a window that never left.
    if (auto moved = browser::release_window_to_user(id); !moved) return std::unexpected(moved.error());
    browser::forget_window(*held, id);
    windows_changed(*held);
    return Json(nullptr);
  });
}

CommandResult chrome_handoff_done(const Json& args) {
  constexpr std::string_view kName = "chrome_handoff_done";
  auto id = window_id(args, kName);
  if (!id) return std::unexpected(id.error());
  return run_blocking(kName, [id = *id]() -> CommandResult {
    auto held = driver();
    if (!held) return std::unexpected(fmt::format("window {} not found", id));
    // A refusal goes back to the caller and emits no event, since nothing has changed for the
    // listeners.
    if (auto done = browser::mark_handoff_done(*held, id); !done) return std::unexpected(done.error());
    windows_changed(*held);
    return Json(nullptr);
  });
}

// One action of the user in the picture, in picture pixels.
struct PanelInput {
  std::string kind;
  // `x`, `y` is the point of a click, hover or scroll and the start of a drag; `x2`, `y2` is the
  // end of a drag and otherwise unused.
  double x = 0, y = 0, x2 = 0, y2 = 0;
  // Button and count keep these defaults when a click leaves them out or sends null.
  std::string button = "left";
  std::uint32_t count = 1;
  std::int32_t dx = 0, dy = 0;
  // The text for `type`, or the key combination for `key`.
  std::string text;
};

// Checks the whole input before it is queued. Each helper below fills one field and tells whether
// it was there and of the right type; the results are joined in `ok`, so a bad field is refused
// with the kind's name but not its own.
std::expected<PanelInput, std::string> read_panel_input(const Json& args) {
  constexpr std::string_view kName = "chrome_user_input";
  auto input = shell::required_arg<Json>(args, "input", kName);
  if (!input) return std::unexpected(input.error());
  auto refuse = [](std::string why) { return std::unexpected(shell::invalid_args("input", kName, std::move(why))); };
  if (!input->is_object()) return refuse("invalid type: " + shell::describe_json_value(*input) + ", expected a PanelInput");
  auto kind = input->find("kind");
  if (kind == input->end() || !kind->is_string())
    return refuse("missing field `kind`: expected one of `click`, `hover`, `drag`, `scroll`, `type`, `key`");
  PanelInput out;
  out.kind = kind->get<std::string>();
  // Takes integers as well as fractions, and refuses a value that isn't finite, which could not be
  // scaled or clamped to a point.
  auto number = [&](const char* key, double& into) -> bool {
    auto it = input->find(key);
    if (it == input->end() || !it->is_number()) return false;
    into = it->get<double>();
    return std::isfinite(into);
  };
  // Takes integers only, so 3.0 is refused. The range is tested in 64 bits before narrowing:
  // 3000000000 is above 2147483647 and is refused, not wrapped to a negative scroll.
  auto whole = [&](const char* key, std::int32_t& into) -> bool {
    auto it = input->find(key);
    if (it == input->end() || !it->is_number_integer()) return false;
    auto v = it->get<std::int64_t>();
    if (v < INT32_MIN || v > INT32_MAX) return false;
    into = static_cast<std::int32_t>(v);
    return true;
  };
  auto text = [&](const char* key, std::string& into) -> bool {
    auto it = input->find(key);
    if (it == input->end() || !it->is_string()) return false;
    into = it->get<std::string>();
    return true;
  };
  bool ok = false;
  if (out.kind == "click") {
    ok = number("x", out.x) && number("y", out.y);
    // The comma expression stores the button and yields true, so `ok` depends only on the type.
    // The name itself isn't checked here but goes on to click_window.
    if (auto b = input->find("button"); ok && b != input->end() && !b->is_null()) ok = b->is_string() && (out.button = b->get<std::string>(), true);
    if (auto c = input->find("count"); ok && c != input->end() && !c->is_null()) {
      // Negative and fractional counts fail here, and so does anything too large for 32 bits. Zero
      // passes and becomes one click in apply_panel_input.
      ok = c->is_number_unsigned() && c->get<std::uint64_t>() <= 0xffffffffu;
      if (ok) out.count = static_cast<std::uint32_t>(c->get<std::uint64_t>());
    }
  } else if (out.kind == "hover") {
    ok = number("x", out.x) && number("y", out.y);
  } else if (out.kind == "drag") {
    // A drag names its points `x1`, `y1` and `x2`, `y2`; the first pair lands in `x`, `y`.
    ok = number("x1", out.x) && number("y1", out.y) && number("x2", out.x2) && number("y2", out.y2);
  } else if (out.kind == "scroll") {
    ok = number("x", out.x) && number("y", out.y) && whole("dx", out.dx) && whole("dy", out.dy);
  } else if (out.kind == "type") {
    ok = text("text", out.text);
  } else if (out.kind == "key") {
    ok = text("key", out.text);
  } else {
    // Because unknown kinds end here, apply_panel_input can treat whatever is left after its tests
    // as `key`.
    return refuse(fmt::format("unknown variant `{}`, expected one of `click`, `hover`, `drag`, `scroll`, `type`, `key`",
                              out.kind));
  }
  if (!ok) return refuse(fmt::format("the fields of `{}` are missing or of the wrong type", out.kind));
  return out;
}

// The point in the window for a point in the last picture sent of it, inside the window.
std::pair<double, double> map_panel_point(const browser::AgentWindow& w, double x, double y) {
  // With a window 1280 wide and a picture 640 wide, x = 100 becomes 200. A size of 0 means there
  // is none to scale by: the point is then taken as window coordinates, and the division by zero
  // is avoided.
  if (w.shot_width > 0) x *= w.width / w.shot_width;
  if (w.shot_height > 0) y *= w.height / w.shot_height;
  // Points past an edge are pulled back to it: 1300 in a window 1280 wide becomes 1280. std::clamp
  // requires its upper bound not to be below the lower, so a negative size is raised to 0 first.
  return {std::clamp(x, 0.0, std::max(w.width, 0.0)), std::clamp(y, 0.0, std::max(w.height, 0.0))};
}

// Runs on the input worker's thread. Looks up and marks the window under the lock, then sends the
// input without it.
std::expected<void, std::string> apply_panel_input(browser::ChromeDriver& held, std::uint32_t id, const PanelInput& in) {
  if (browser::wayland_unsupported()) return std::unexpected(std::string(browser::kWaylandUnsupported));
  browser::AgentWindow window;
  browser::AgentWindowSet agents;
  {
    std::lock_guard lock(held.registry);
    auto found = held.windows.find(id);
    if (found == held.windows.end()) return std::unexpected(fmt::format("window {} not found", id));
    // The user's input has the window for the next three seconds.
    auto now = std::chrono::steady_clock::now();
    // Set under the same lock as the lookup and before the input is sent, so the user's claim is
    // already visible while the input runs.
    found->second.user_priority_until = now + std::chrono::seconds(3);
    found->second.last_activity = now;
    // A copy, so that the sizes used for scaling stay the same after the lock is released, even if
    // the window is resized or removed meanwhile.
    window = found->second;
    // Holds the ids of all windows in the driver at this moment, the target included.
    for (const auto& [other, _] : held.windows) agents.insert(other);
  }
  // `type` and `key` have no point; their 0, 0 is mapped as well but not used.
  auto [x, y] = map_panel_point(window, in.x, in.y);
  if (in.kind == "click") return browser::click_window(id, in.button, std::max<std::uint32_t>(in.count, 1), x, y, agents);
  if (in.kind == "hover") return browser::hover_window(id, x, y, agents);
  if (in.kind == "drag") {
    auto [x2, y2] = map_panel_point(window, in.x2, in.y2);
    return browser::drag_window(id, x, y, x2, y2, agents);
  }
  if (in.kind == "scroll") return browser::scroll_window(id, in.dx, in.dy, x, y, agents);
  if (in.kind == "type") return browser::type_text(id, in.text, std::nullopt, agents);
  return browser::press_key_combo(id, in.text, agents);
}

// Every input of the user runs on one thread, in the order the calls came.
class InputWorker {
 public:
  // One queued input. The shared pointer keeps the driver alive until the job has run, and the
  // promise carries the result back to the handler waiting for it.
  struct Job {
    std::shared_ptr<browser::ChromeDriver> driver;
    std::uint32_t id;
    PanelInput input;
    std::promise<std::expected<void, std::string>> reply;
  };
  static InputWorker& get() {
    // Made on first use and never deleted: the detached thread waits on its mutex and condition
    // variable, which must not be destroyed under it at exit.
    static auto* worker = new InputWorker;  // lives as long as the process
    return *worker;
  }
  // Queues a job and returns the future of its result. The first call starts the thread. That is
  // tried only once: if it fails, `m_started` stays set and `m_running` unset, and every later
  // call is refused at once.
  std::expected<std::future<std::expected<void, std::string>>, std::string> send(Job job) {
    // Held over both the start and the push, so two first calls can't start two threads. A thread
    // just started waits at this mutex until the job is queued.
    std::lock_guard lock(m_mutex);
    if (!m_started) {
      m_started = true;
      auto thread = system::spawn_detached("chrome-user-input", 256 * 1024, [this] { run(); });
      m_running = thread.has_value();
      if (!thread) system::log_line("app", fmt::format("no thread for chrome-user-input: {}", thread.error()));
    }
    if (!m_running) return std::unexpected(std::string("chrome user input worker stopped"));
    // Must come before the move below, which takes the promise's state away from `job`.
    auto answer = job.reply.get_future();
    m_jobs.push_back(std::move(job));
    m_ready.notify_one();
    return answer;
  }

 private:
  // Takes the oldest job, runs it and answers it, for as long as the process lives.
  void run() {
    for (;;) {
      std::unique_lock lock(m_mutex);
      // The predicate covers spurious wake-ups and jobs queued before the thread began to wait.
      m_ready.wait(lock, [this] { return !m_jobs.empty(); });
      Job job = std::move(m_jobs.front());
      m_jobs.pop_front();
      // Released before the input runs, so further inputs can queue up behind a slow one.
      lock.unlock();
      job.reply.set_value(apply_panel_input(*job.driver, job.id, job.input));
    }
  }
  // Guards the queue and both flags.
  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<Job> m_jobs;
  bool m_started = false;
  bool m_running = false;
};

// Checks the input, queues it and waits for its result, so the caller learns whether this very
// input worked.
CommandResult chrome_user_input(const Json& args) {
  constexpr std::string_view kName = "chrome_user_input";
  auto id = window_id(args, kName);
  if (!id) return std::unexpected(id.error());
  auto input = read_panel_input(args);
  if (!input) return std::unexpected(input.error());
  return run_blocking(kName, [id = *id, input = *input]() -> CommandResult {
    if (browser::wayland_unsupported()) return std::unexpected(std::string(browser::kWaylandUnsupported));
    auto held = driver();
    if (!held) return std::unexpected(fmt::format("window {} not found", id));
    auto answer = InputWorker::get().send({held, id, input, {}});
    if (!answer) return std::unexpected(answer.error());
    // Blocks until the worker has run this job and those queued before it, which is why it happens
    // inside run_blocking.
    auto done = answer->get();
    if (!done) return std::unexpected(done.error());
    return Json(nullptr);
  });
}

// A new command needs a row here to be offered at all. The argument names are those the handlers
// read, with the optional `prevHash` and `profile` listed like the rest.
const shell::CommandRow kRows[] = {
    {"chrome_close_window", "windowId", chrome_close_window},
    {"chrome_frame", "windowId,prevHash", chrome_frame},
    {"chrome_handoff_done", "windowId", chrome_handoff_done},
    {"chrome_open", "url,profile", chrome_open},
    {"chrome_open_in_chrome", "windowId", chrome_open_in_chrome},
    {"chrome_status", "", chrome_status},
    {"chrome_user_input", "windowId,input", chrome_user_input},
    {"chrome_windows", "", chrome_windows},
};

}  // namespace

std::span<const shell::CommandRow> chrome_commands() { return kRows; }

}  // namespace bm::app::commands
