#include "updates.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "desktop_paths.h"
#include "merge/grading_round.h"
#include "reliability/crash_guard.h"
#include "reliability/update_install.h"
#include "run_modes.h"
#include "shell/window.h"
#include "system/draining.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/shared_value.h"
#include "system/text.h"
#include "threads.h"
#include "system/url.h"

namespace bm::app {

namespace fs = std::filesystem;

namespace {

void log_update(std::string_view line) { system::log_line("update", line); }

std::mutex g_offer_mutex;
std::optional<std::string> g_last_offered;  // guarded by g_offer_mutex

std::mutex g_hold_mutex;
std::optional<std::pair<std::string, std::uint64_t>> g_last_hold;  // guarded by g_hold_mutex

struct FeedFailures {
  std::uint64_t count = 0;
  std::vector<std::string> details;
};
std::mutex g_feed_mutex;
FeedFailures g_feed;  // guarded by g_feed_mutex

// `install_started` guards against a second install and is never cleared; `installing`
// says an install task runs now.
struct PhoneUpdateState {
  std::optional<FoundUpdate> found;
  std::optional<std::string> error;
  bool checked = false;
  bool checking = false;
  bool install_started = false;
  bool installing = false;
};
std::mutex g_phone_mutex;
PhoneUpdateState g_phone;  // guarded by g_phone_mutex

system::SharedValue<UpdaterCheck> g_check;
system::SharedValue<UpdateInstall> g_install;
std::atomic<const shell::EventBus*> g_app{nullptr};

bool may_update_itself() { return !std::getenv("BRINDLEMOR_NO_UPDATE") && !is_measuring() && !smoke_mode_arg(); }

std::uint64_t now_seconds() { return static_cast<std::uint64_t>(reliability::now_unix_seconds()); }

std::vector<std::string> note_subjects(const std::optional<std::string>& notes) {
  std::vector<std::string> subjects;
  std::string_view rest = notes ? std::string_view(*notes) : std::string_view();
  while (!rest.empty() && subjects.size() < 9) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = system::trim(line);
    if (!line.empty()) subjects.emplace_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return subjects;
}

bool has_control_character(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    if (c < 32 || c == 127) return true;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (c == 0xC2 && at + 1 < text.size()) {
      unsigned char next = static_cast<unsigned char>(text[at + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
    ++at;
  }
  return false;
}

}  // namespace

std::optional<UpdateOffer> gate_update_offer(UpdateOffer offer) {
  {
    std::lock_guard lock(g_offer_mutex);
    g_last_offered = offer.version;
  }
  const fs::path data = system::data_dir();
  auto state = reliability::read_update_install_state(data);
  bool same = state && state->version == offer.version;
  offer.failed_installs = same ? state->failures : 0;
  if (!same || state->failures == 0) return offer;
  if (state->failures >= 3 && !state->notified) {
    state->notified = true;
    reliability::write_update_install_state(data, *state);
    log_update(fmt::format("update {} failed to install {} times; asking the user once to install it by hand",
                           offer.version, state->failures));
    offer.ask_install_by_hand = true;
    return offer;
  }
  std::uint64_t now = now_seconds();
  if (now < state->retry_at) {
    std::pair<std::string, std::uint64_t> hold{offer.version, state->retry_at};
    bool fresh = false;
    {
      std::lock_guard lock(g_hold_mutex);
      if (g_last_hold != hold) {
        g_last_hold = hold;
        fresh = true;
      }
    }
    if (fresh)
      log_update(fmt::format("update {} held after {} failed install(s); next attempt in {} min", offer.version,
                             state->failures, (state->retry_at - now) / 60));
    return std::nullopt;
  }
  return offer;
}

std::optional<std::string> last_offered_version() {
  std::lock_guard lock(g_offer_mutex);
  return g_last_offered;
}

void count_failed_feed_check(std::string detail) {
  std::lock_guard lock(g_feed_mutex);
  ++g_feed.count;
  g_feed.details.push_back(std::move(detail));
}

void note_feed_reachable() {
  std::optional<std::string> line;
  {
    std::lock_guard lock(g_feed_mutex);
    if (g_feed.count > 0) line = fmt::format("release feed reachable again after {} failed check(s)", g_feed.count);
    g_feed = {};
  }
  if (line) log_update(*line);
}

std::string note_install_failure(const fs::path& data, const std::optional<std::string>& version, std::string_view step,
                                 std::string error) {
  log_update(fmt::format("update not installed: {}: {}", step, error));
  // A busy updater or a failed check says nothing about whether the release installs.
  if (version && step != "busy" && step != "updater" && step != "check")
    (void)reliability::record_install_failure(data, *version, error, now_seconds());
  return error;
}

[[nodiscard]] std::expected<void, std::string> open_download_link(std::string_view link) {
  auto refused = [&] { return std::unexpected(fmt::format("refused to open {}", link)); };
  if (link.empty() || link.starts_with("-") || has_control_character(link)) return refused();
  auto url = system::parse_url(link);
  if (!url) return refused();
  bool https = url->scheme == "https" && url->host && !url->host->empty();
  bool local_http = url->scheme == "http" && url->host &&
                    (*url->host == "localhost" || *url->host == "127.0.0.1" || *url->host == "[::1]");
  if (!https && !local_http) return refused();
  return open_with_default_app(fs::path(url->href()));
}

std::string manual_install_instructions(const fs::path& package, std::string_view message, std::string_view sha256) {
  fs::path folder = package.has_parent_path() ? package.parent_path() : package;
  if (auto opened = open_with_default_app(folder); !opened)
    log_update(fmt::format("could not open {}: {}", folder.string(), opened.error()));
  return fmt::format(
      "{}. The verified package is at {}: copy it where only root can write (`sudo install -m 0644 {} "
      "/root/Brindlemor.deb`), check that `sudo sha256sum /root/Brindlemor.deb` prints {}, then run `sudo apt "
      "install /root/Brindlemor.deb`",
      message, package.string(), package.string(), sha256);
}

void start_draining(std::string_view reason) { system::begin_draining(merge::draining_for_update(), reason); }

void prepare_update_restart(const shell::EventBus* app) {
  bool focused = app && shell::main_window_in_use();
  reliability::mark_update_restart(system::data_dir(), focused);
  start_draining("an update restart");
}

void set_updater_check(UpdaterCheck check) {
  g_check.set(std::move(check));
}

void set_phone_update_install(UpdateInstall install) {
  g_install.set(std::move(install));
}

void set_phone_update_app(const shell::EventBus* app) {
  const shell::EventBus* none = nullptr;
  g_app.compare_exchange_strong(none, app);
}

PhoneUpdateAnswer phone_update_error(std::string text) { return {409, Json{{"error", std::move(text)}}}; }

PhoneUpdateAnswer phone_update_status() {
  bool eligible = may_update_itself();
  Json app = Json::object();
  app["supported"] = true;
  std::string status;
  {
    std::lock_guard lock(g_phone_mutex);
    if (!eligible) {
      status = "upToDate";
    } else if (g_phone.installing) {
      status = "pulling";
    } else if (g_phone.error) {
      app["error"] = *g_phone.error;
      status = "failed";
    } else if (g_phone.checking) {
      status = "checking";
    } else if (g_phone.found) {
      app["latest"] = g_phone.found->version;
      app["subjects"] = note_subjects(g_phone.found->notes);
      status = "available";
    } else {
      status = g_phone.checked ? "upToDate" : "unchecked";
    }
  }
  app["status"] = status;
  return {200, Json{{"app", std::move(app)}, {"cli", Json{{"supported", false}}}}};
}

PhoneUpdateAnswer phone_check_update(bool fresh) {
  if (fresh && may_update_itself() && g_app.load()) {
    {
      std::lock_guard lock(g_phone_mutex);
      g_phone.checking = true;
    }
    UpdaterCheck check = g_check.get();
    std::optional<FoundUpdate> found;
    auto ran = run_on_thread("phone-update-check", 0, [&] {
      try {
        if (check) found = check();
      } catch (...) {
        found.reset();
      }
    });
    if (!ran) found.reset();
    log_update(fmt::format("the phone checked for an update: {}", found ? found->version : "none"));
    std::lock_guard lock(g_phone_mutex);
    g_phone.checked = true;
    g_phone.checking = false;
    g_phone.error.reset();
    g_phone.found = std::move(found);
  }
  return phone_update_status();
}

PhoneUpdateAnswer phone_install_update() {
  if (!g_app.load()) return phone_update_error("This computer's Brindlemor cannot update itself.");
  if (!may_update_itself()) return phone_update_error("This build of Brindlemor does not update itself.");
  FoundUpdate update;
  bool started_now = false;
  {
    std::lock_guard lock(g_phone_mutex);
    if (!g_phone.found) return phone_update_error("There is no update to install.");
    started_now = !g_phone.install_started;
    if (started_now) {
      g_phone.install_started = true;
      g_phone.installing = true;
      g_phone.error.reset();
      update = *g_phone.found;
    }
  }
  // An install is never started twice in one process.
  if (!started_now) return phone_update_status();
  log_update("the phone started installing the update");
  UpdateInstall install = g_install.get();
  auto task = [install, update] {
    std::expected<void, std::string> installed =
        install ? install(update) : std::unexpected(std::string("This computer's Brindlemor cannot update itself."));
    if (!installed) log_update(fmt::format("the phone's update did not install: {}", installed.error()));
    std::lock_guard lock(g_phone_mutex);
    g_phone.installing = false;
    if (!installed) g_phone.error = installed.error();
  };
  if (auto started = spawn_detached("phone-update", 256 * 1024, task); !started) {
    std::lock_guard lock(g_phone_mutex);
    g_phone.installing = false;
    g_phone.error = started.error();
  }
  return phone_update_status();
}

void reset_update_state_for_testing() {
  {
    std::lock_guard lock(g_phone_mutex);
    g_phone = {};
  }
  {
    std::lock_guard lock(g_hold_mutex);
    g_last_hold.reset();
  }
  {
    std::lock_guard lock(g_offer_mutex);
    g_last_offered.reset();
  }
  g_app = nullptr;
}

}  // namespace bm::app
