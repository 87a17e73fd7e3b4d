/*
 * Sorts links by scheme and host and carries each to the page, the mail composer, the browser or a
 * bot thread. Links of this launch wait in memory until the window listens; those of a second
 * launch arrive as files in a spool folder, where deleting the file is what claims the link.
 * `window_listens_for_links` empties both stores, and from then on the watch thread takes new
 * files. The second launch gets back whatever was not taken and can run the bot links itself.
 * `set_link_app` has to come before the timer, the watch and the navigation checks, which read the
 * shared `LinkApp`.
 */
#include "deep_links.h"

#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "bot/bot_link.h"
#include "reliability/process.h"
#include "shell/app_config.h"
#include "system/atomic_file.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"
#include "system/unique_fd.h"
#include "threads.h"
#include "system/url.h"

namespace bm::app {
namespace {

void log(std::string_view message) { system::log_line("deeplink", message); }

// Launch links held until the window listens; `listening` is set once, never cleared.
struct HeldLinks {
  std::mutex mutex;
  bool listening = false;         // guarded by mutex
  std::vector<std::string> held;  // guarded by mutex
};

// Built on first use, so callers do not depend on the order in which globals are initialised.
HeldLinks& held_links() {
  static HeldLinks links;
  return links;
}

std::mutex g_app_mutex;
LinkApp g_app;  // guarded by g_app_mutex; set once at start

constexpr auto kHandOverWait = std::chrono::seconds(10);
constexpr auto kSpoolMaxAge = std::chrono::seconds(300);

// The zero-padded time makes name order follow time order, which the sort in `take_spooled_links`
// relies on. The process id and index keep names apart: the third link handed over by process 4711
// ends in "-4711-2.link".
std::string spool_file_name(std::size_t index) {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 would give a negative number, whose sign would upset the name order.
  auto nanos = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  return fmt::format("{:020}-{}-{}.link", nanos, ::getpid(), index);
}

// How long ago the file was last written; 0 when unknown or in the future.
std::chrono::nanoseconds spool_age(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return {};
  auto written = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto age = std::chrono::duration_cast<std::chrono::nanoseconds>(now) - written;
  // A file dated ahead of the clock counts as new, so its link is run and not dropped as too old.
  return age.count() > 0 ? age : std::chrono::nanoseconds{};
}

// Takes its own copies because it runs on a detached thread that outlives the caller. The page
// gets a result either way: `ok` with action and outcome, or `ok` false with the error.
void run_bot_link_thread(LinkApp app, std::string link) {
  auto outcome = bot::run_bot_link(app.data, link);
  Json result;
  if (outcome) {
    system::log_line("bot", fmt::format("deeplink executed ({})", system::json_text(*outcome)));
    // The lookup makes sense only on an object, so `is_object` is tested again below before the
    // iterator is used. An outcome that is no object, or has no text under "action", is reported
    // as "bot".
    auto action = outcome->is_object() ? outcome->find("action") : outcome->end();
    result = {
        {"ok", true},
        {"action", outcome->is_object() && action != outcome->end() && action->is_string() ? *action : Json("bot")},
        {"outcome", *outcome}};
  } else {
    system::log_line("bot", fmt::format("deeplink refused: {}", outcome.error()));
    result = {{"ok", false}, {"error", outcome.error()}};
  }
  bool sent = app.emit && app.emit("bot-link-result", result);
  log(sent ? "bot link result sent to the window" : "bot link result could not be sent to the window");
}

}  // namespace

std::string_view link_kind_name(LinkKind kind) {
  switch (kind) {
    case LinkKind::Bot:
      return "Bot";
    case LinkKind::Template:
      return "Template";
    case LinkKind::Web:
      return "Web";
    case LinkKind::Mailto:
      return "Mailto";
    case LinkKind::Ignored:
      return "Ignored";
  }
  // Reached only by a value outside the enum. With no default case above, the compiler can warn
  // when a new kind is left out.
  return "Ignored";
}

LinkKind link_kind(std::string_view link) {
  auto url = system::parse_url(link);
  if (!url) return LinkKind::Ignored;
  if (url->scheme == "http" || url->scheme == "https") return LinkKind::Web;
  if (url->scheme == "mailto") return LinkKind::Mailto;
  if (url->scheme == "brindlemor" && url->host) {
    // Hosts are compared without regard to case, so "BOT" and "bot" name the same kind.
    std::string host = system::to_lower_ascii(*url->host);
    if (host == "bot") return LinkKind::Bot;
    if (host == "template") return LinkKind::Template;
  }
  return LinkKind::Ignored;
}

// Only scheme, host and path reach the log, and of a mailto link just the scheme, because the rest
// may carry personal content.
std::string link_for_log(std::string_view link) {
  auto url = system::parse_url(link);
  if (!url) return "an unreadable link";
  if (url->scheme == "mailto") return "mailto:";
  return url->scheme + "://" + url->host.value_or("") + url->path;
}

// Switches and file paths drop out here because they are no bot or template links; web and mailto
// arguments are left out too.
std::vector<std::string> launch_links(std::span<const std::string> args) {
  std::vector<std::string> links;
  for (const auto& arg : args) {
    LinkKind kind = link_kind(arg);
    if (kind == LinkKind::Bot || kind == LinkKind::Template) links.push_back(arg);
  }
  return links;
}

void bring_main_window_forward(const LinkApp& app) {
  if (app.bring_forward) app.bring_forward();
}

// The page's mail composer takes the link in its normalised form.
void hand_to_mail_composer(const LinkApp& app, std::string_view link) {
  auto url = system::parse_url(link);
  if (!url) return;
  bool sent = app.emit && app.emit("mail-compose", Json(url->href()));
  system::log_line("mail", sent ? "a mailto link was handed to the mail composer"
                                : "a mailto link could not be handed to the mail composer");
}

namespace {

// Four decimal numbers 0-255 joined by dots, without leading zeros.
std::optional<std::array<int, 4>> dotted_ipv4(std::string_view host) {
  std::array<int, 4> octets{};
  for (std::size_t i = 0; i < octets.size(); ++i) {
    std::size_t dot = host.find('.');
    std::string_view part = host.substr(0, dot);
    // A dot must follow each of the first three parts and none may follow the fourth: "1.2.3"
    // fails at the third part and "1.2.3.4.5" at the fourth.
    if ((dot == std::string_view::npos) != (i + 1 == octets.size())) return std::nullopt;
    // Three digits at most keep `value` below 1000, so it cannot overflow. A leading zero is
    // refused because some parsers read such a number as octal; "0" alone passes.
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0')) return std::nullopt;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return std::nullopt;
    octets[i] = value;
    host.remove_prefix(dot == std::string_view::npos ? host.size() : dot + 1);
  }
  return octets;
}

// Only names that cannot lead off the machine: a name like "127.example.com" is any host.
bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  auto octets = dotted_ipv4(host);
  return octets && (*octets)[0] == 127;
}

}  // namespace

// True lets the main window go to the address itself. Web and mailto links that get false have
// been handed to the browser or the composer instead; other schemes are only logged.
bool check_navigation(std::string_view link) {
  auto url = system::parse_url(link);
  std::string scheme = url ? url->scheme : std::string("unreadable");
  if (scheme == "about" || scheme == "blob" || scheme == "data" || scheme == shell::kAssetScheme) return true;
  if (scheme == "http" || scheme == "https") {
    // `url` is set here: the placeholder scheme "unreadable" of a failed parse matches none of the
    // schemes tested, so it ends in the refusal below.
    if (url->host && is_loopback_host(*url->host)) return true;
    if (const auto& app = link_app(); app.open_external) app.open_external(link);
    return false;
  }
  if (scheme == "mailto") {
    hand_to_mail_composer(link_app(), link);
    return false;
  }
  system::log_line("app", fmt::format("main window: navigation to a {} address refused", scheme));
  return false;
}

// There is no loopback exception as in `check_navigation`: any web address asking for a new window
// goes to `open_external`.
void handle_new_window(std::string_view link) {
  auto url = system::parse_url(link);
  std::string scheme = url ? url->scheme : std::string("unreadable");
  if (scheme == "http" || scheme == "https") {
    if (const auto& app = link_app(); app.open_external) app.open_external(link);
  } else if (scheme == "mailto") {
    hand_to_mail_composer(link_app(), link);
  } else {
    system::log_line("app", fmt::format("main window: a new window on a {} address not opened", scheme));
  }
}

// Runs on the caller's thread, which may be the held links' timer or the spool watch, so the
// callbacks in `app` must cope with being called off the main thread.
void route_link(const LinkApp& app, std::string_view link) {
  LinkKind kind = link_kind(link);
  log(fmt::format("routing {} as {}", link_for_log(link), link_kind_name(kind)));
  switch (kind) {
    case LinkKind::Template: {
      bring_main_window_forward(app);
      bool sent = app.emit && app.emit("template-link-open", Json{{"url", std::string(link)}});
      log(sent ? "template link sent to the window" : "template link could not be sent to the window");
      break;
    }
    case LinkKind::Web:
      if (app.open_external) app.open_external(link);
      break;
    case LinkKind::Mailto:
      bring_main_window_forward(app);
      hand_to_mail_composer(app, link);
      break;
    case LinkKind::Ignored: {
      // The raw text is tested because `Ignored` also covers links that do not parse. A link with
      // the app's own scheme still brings the window forward, even if nothing handles it.
      std::string lower = system::to_lower(link);
      if (lower.size() > 10 && lower.starts_with("brindlemor:")) {
        log("no handler for this brindlemor link; bringing the window forward");
        bring_main_window_forward(app);
      } else {
        log("not a link the app handles; ignored");
      }
      break;
    }
    case LinkKind::Bot: {
      bring_main_window_forward(app);
      // A bot link runs on its own thread so that the links behind it are not held up. The text is
      // copied because `link` is only a view into the caller's string.
      auto started =
          spawn_detached("bot-deeplink", 0, [app, text = std::string(link)] { run_bot_link_thread(app, text); });
      if (!started) log(fmt::format("no thread for a bot link: {}", started.error()));
      break;
    }
  }
}

// The check and the push share one lock with the hand-over in `window_listens_for_links`, so no
// link can be added after the list was emptied. False means the link was not kept.
bool hold_launch_link(std::string_view link) {
  auto& links = held_links();
  std::lock_guard lock(links.mutex);
  if (links.listening) {
    log(fmt::format("{} came with no app to route it; dropped", link_for_log(link)));
    return false;
  }
  links.held.emplace_back(link);
  log("held until the window listens for links");
  return true;
}

bool window_listens() {
  auto& links = held_links();
  std::lock_guard lock(links.mutex);
  return links.listening;
}

void window_listens_for_links(const LinkApp& app) {
  // Held links are moved out under the lock and routed after it is released, so routing never runs
  // with the mutex held.
  std::vector<std::string> held;
  {
    auto& links = held_links();
    std::lock_guard lock(links.mutex);
    // Only the first call gets the held links; a later one finds the flag set and empties just the
    // spool folder.
    if (!links.listening) {
      held = std::move(links.held);
      links.held.clear();
      links.listening = true;
    }
  }
  // The folder is read after `listening` is set. A file that came earlier is found here, and one
  // that comes later is picked up by the watch, which leaves files alone until the flag is set.
  auto spooled = take_spooled_links(app.data);
  if (held.empty() && spooled.empty()) {
    log("window listens for links; none waiting");
    return;
  }
  log(fmt::format("window listens for links: routing {} held and {} dropped", held.size(), spooled.size()));
  for (const auto& link : held) route_link(app, link);
  for (const auto& link : spooled) route_link(app, link);
}

std::filesystem::path spool_dir(const std::filesystem::path& data) { return data / "deeplinks"; }

// The part before the dot must not be empty: "a.LINK" passes, ".link" does not.
bool is_spooled_link_name(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && system::to_lower_ascii(name.substr(dot + 1)) == "link";
}

std::optional<std::string> take_spool_file(const std::filesystem::path& file) {
  auto text = system::posix::read_file(file);
  if (!text || !system::is_valid_utf8(*text)) return std::nullopt;
  // Deleting the file claims the link. The watch, the window's first drain and the second launch
  // may all have read the same file, but only the one whose unlink succeeds returns the text, so
  // the link runs once.
  if (!system::posix::unlink(file)) return std::nullopt;
  if (text->empty()) return std::nullopt;
  return std::move(*text);
}

std::vector<std::string> take_spooled_links(const std::filesystem::path& data) {
  // Paths are gathered first and the files deleted later, so the folder is not changed by this
  // loop while it is being iterated.
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  std::filesystem::directory_iterator it(spool_dir(data), ec);
  // A folder that does not exist yet ends here too and means that no links wait.
  if (ec) return {};
  for (const auto& entry : it)
    if (is_spooled_link_name(entry.path().filename().string())) files.push_back(entry.path());
  // Names start with the padded time, so this puts the oldest link first.
  std::sort(files.begin(), files.end());
  std::vector<std::string> links;
  for (const auto& file : files) {
    // The age has to be read before the file is taken: afterwards `stat` would fail, the age would
    // be 0 and every link would pass as fresh.
    auto age = spool_age(file);
    auto text = take_spool_file(file);
    if (!text) continue;
    // The file is already deleted at this point, so an old link is gone for good. One left 301 s
    // ago is dropped, one left 299 s ago is run.
    if (age > kSpoolMaxAge) {
      log(fmt::format("dropped {} left {} s ago; not run", link_for_log(*text),
                      std::chrono::duration_cast<std::chrono::seconds>(age).count()));
      continue;
    }
    links.push_back(std::move(*text));
  }
  return links;
}

// Returns the links the caller still has to run: first those that could not be written, then those
// the open app did not take in time. It blocks until all files are gone or the wait is over.
std::vector<std::string> hand_links_to_open_app(const std::filesystem::path& data, std::span<const std::string> links) {
  std::vector<std::string> failed;
  std::vector<std::pair<std::filesystem::path, std::string>> pending;
  for (std::size_t index = 0; index < links.size(); ++index) {
    const std::string& link = links[index];
    auto folder = spool_dir(data);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::string error;
    auto final_path = folder / spool_file_name(index);
    if (ec) {
      error = ec.message();
    } else if (auto written = system::write_file_atomic(final_path, link); !written) {
      error = written.error().text();
    }
    if (error.empty()) {
      log(fmt::format("second launch: handed {} to the open app through the {} folder", link_for_log(link),
                      "deeplinks"));
      pending.emplace_back(final_path, link);
    } else {
      log(fmt::format("second launch: could not hand {} to the open app ({}); running it here", link_for_log(link),
                      error));
      failed.push_back(link);
    }
  }
  // One deadline covers all links together, and the steady clock keeps it unaffected by changes to
  // the system time.
  auto deadline = std::chrono::steady_clock::now() + kHandOverWait;
  for (;;) {
    std::erase_if(pending, [](const auto& item) {
      std::error_code ec;
      // Only a clear answer that the file is gone counts as taken; when the check itself fails,
      // the link stays pending.
      return !std::filesystem::exists(item.first, ec) && !ec;
    });
    if (pending.empty() || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::vector<std::string> not_taken;
  for (const auto& [file, link] : pending) {
    // Taking the file back settles who runs the link. If that fails, the open app got it after the
    // last check; if it succeeds, the file is gone and the open app can no longer run it as well.
    if (!take_spool_file(file)) {
      log(fmt::format("second launch: the open app took {}", link_for_log(link)));
    } else {
      log(fmt::format("second launch: the open app did not take {} within {} ms; running it here", link_for_log(link),
                      std::chrono::duration_cast<std::chrono::milliseconds>(kHandOverWait).count()));
      not_taken.push_back(link);
    }
  }
  // With three links, one unwritable and one not taken, this is 2 and the log reports 1 of 3
  // taken.
  std::size_t run_here = failed.size() + not_taken.size();
  log(fmt::format("second launch: {} of {} link(s) taken by the open app", links.size() - run_here, links.size()));
  failed.insert(failed.end(), not_taken.begin(), not_taken.end());
  return failed;
}

// Without a window here only bot links can run. They run one after another on the caller's thread,
// and a refused one does not stop the next.
void run_links_here(const std::filesystem::path& data, std::span<const std::string> links) {
  for (const auto& link : links) {
    LinkKind kind = link_kind(link);
    if (kind != LinkKind::Bot) {
      log(fmt::format("second launch: {} ({}) needs the open window; not run", link_for_log(link),
                      link_kind_name(kind)));
      continue;
    }
    if (!system::to_lower(link).starts_with("brindlemor://bot/")) continue;
    auto outcome = bot::run_bot_link(data, link);
    if (outcome)
      system::log_line("bot", fmt::format("deeplink arg executed ({})", system::json_text(*outcome)));
    else
      system::log_line("bot", fmt::format("deeplink arg refused: {}", outcome.error()));
  }
}

void set_link_app(LinkApp app) {
  std::lock_guard lock(g_app_mutex);
  g_app = std::move(app);
}

// The reference outlives the lock, so `set_link_app` must not be called again once other threads
// may be using it.
const LinkApp& link_app() {
  std::lock_guard lock(g_app_mutex);
  return g_app;
}

// True means that this call started the timer. Nothing is started when no link is held or the
// window already listens.
bool start_held_links_timer() {
  static std::atomic<bool> started{false};
  {
    auto& links = held_links();
    std::lock_guard lock(links.mutex);
    if (links.held.empty() || links.listening) return false;
  }
  // Comes after the check for held links, so a call that finds none does not use up the single
  // start. The exchange lets just one of several callers through.
  if (started.exchange(true)) return false;
  auto thread = spawn_detached("deeplink-fallback", 256 * 1024, [] {
    std::this_thread::sleep_for(std::chrono::seconds(30));
    if (window_listens()) return;
    log("the window did not listen for links within 30 s; routing held links anyway");
    // Should the window begin to listen between the check and this call, the held links have
    // already been moved out and are not routed twice.
    window_listens_for_links(link_app());
  });
  if (!thread) log(fmt::format("no thread for the held links' timer: {}", thread.error()));
  return bool(thread);
}

void start_spool_watch() {
  spawn_or_log("deeplink-watch", 256 * 1024, [] {
    auto folder = spool_dir(link_app().data);
    std::error_code ec;
    // The watch needs an existing folder. A failure here is not looked at because adding the watch
    // then fails and is logged.
    std::filesystem::create_directories(folder, ec);
    system::UniqueFd inotify(::inotify_init1(IN_CLOEXEC));
    // One event reports files renamed into the folder, the other files written in place and
    // closed.
    if (!inotify || ::inotify_add_watch(inotify.get(), folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
      log(fmt::format("links from a second launch wait for the window: the {} folder cannot be watched", "deeplinks"));
      return;
    }
    // Events are read in place through a cast, so the buffer needs their alignment.
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
      ssize_t n = ::read(inotify.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      // One flag is enough for a batch of events because `take_spooled_links` reads the whole
      // folder anyway.
      bool link_changed = false;
      for (char* at = buffer; at < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        if (event->len && is_spooled_link_name(event->name)) link_changed = true;
        // Events vary in size: `len` counts the name with its padding and is 0 when there is no
        // name.
        at += sizeof(inotify_event) + event->len;
      }
      // Before the window listens the files stay where they are, for `window_listens_for_links` to
      // take.
      if (!link_changed || !window_listens()) continue;
      const LinkApp& app = link_app();
      for (const auto& link : take_spooled_links(app.data)) {
        log(fmt::format("took {} from a second launch", link_for_log(link)));
        route_link(app, link);
      }
    }
  });
}

}  // namespace bm::app

namespace bm::app {

void open_external_url(std::string_view link) {
  auto url = system::parse_url(link);
  // The check matters because `xdg-open` also opens local files and other schemes; only web links
  // may get that far.
  if (!url || (url->scheme != "http" && url->scheme != "https")) {
    log(fmt::format("{} is not a web link; not opened", link_for_log(link)));
    return;
  }
  // The wait for `xdg-open` can last 30 s, so it is kept off the caller's thread.
  spawn_or_log("open-url", 256 * 1024, [text = std::string(link)] {
    reliability::ChildCommand command;
    command.program = "xdg-open";
    command.args = {text};
    auto outcome = reliability::wait_with_timeout(command, std::chrono::seconds(30), false);
    if (!outcome || !outcome->success)
      system::log_line("app", fmt::format("could not open {} in the browser: {}", link_for_log(text),
                                          outcome ? system::trim(outcome->stderr_bytes) : outcome.error()));
  });
}

}  // namespace bm::app
