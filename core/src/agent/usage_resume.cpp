#include "agent/usage_resume.h"

#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "agent/account_folders.h"
#include "agent/engine.h"
#include "agent/limit_records.h"
#include "agent/limit_reset.h"
#include "agent/limit_status.h"
#include "agent/state_file.h"
#include "agent/usage_retry.h"
#include "hub/mission_files.h"
#include "hub/mission_record.h"
#include "hub/mission_save.h"
#include "hub/save_json.h"
#include "system/log.h"
#include "system/posix.h"

namespace bm::agent {
namespace {

constexpr std::string_view kTag = "usage-limit-resume";

void log(const std::string& line) { system::log_line(kTag, line); }

[[nodiscard]] std::expected<system::UniqueFd, std::string> open_lock(const std::filesystem::path& path, bool wait) {
  auto fd = system::posix::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (!fd) return std::unexpected(fd.error().text());
  if (wait) {
    if (auto locked = system::posix::lock_exclusive(fd->get()); !locked) return std::unexpected(locked.error().text());
    return std::move(*fd);
  }
  int rc;
  do rc = ::flock(fd->get(), LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(std::string(std::strerror(errno)));
  return std::move(*fd);
}

bool is_true(const Json& meta, const char* key) {
  auto it = meta.find(key);
  return it != meta.end() && it->is_boolean() && it->get<bool>();
}

std::string text_of(const Json& meta, const char* key) {
  auto it = meta.find(key);
  return it != meta.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string some_or_none(const std::optional<double>& t) {
  return t ? fmt::format("Some({})", std::llround(*t)) : std::string("None");
}

[[nodiscard]] std::expected<void, std::string> save_meta(const std::filesystem::path& data_folder, std::string_view id,
                                           const Json& meta) {
  auto path = session_meta_path(data_folder, id);
  return hub::save_json_file(path.parent_path(), meta, path);
}

bool is_new_notice(const LimitNotice& notice, const Json& meta) {
  if (!notice.screen_text) return true;
  auto stored = meta.find("usageLimitScreen");
  return !(*notice.screen_text == notice.limit_text && stored != meta.end() && stored->is_string() &&
           stored->get<std::string>() == *notice.screen_text);
}

}  // namespace

[[nodiscard]] std::expected<system::UniqueFd, std::string> resume_lock(const std::filesystem::path& data_folder) {
  std::error_code ec;
  std::filesystem::create_directories(data_folder, ec);
  if (ec) return std::unexpected(ec.message());
  return open_lock(data_folder / "usage-limit-resume.lock", true);
}

std::optional<system::UniqueFd> try_resume_lock(const std::filesystem::path& data_folder) {
  std::error_code ec;
  std::filesystem::create_directories(data_folder, ec);
  if (ec) return std::nullopt;
  auto fd = open_lock(data_folder / "usage-limit-resume.lock", false);
  if (!fd) return std::nullopt;
  return std::move(*fd);
}

std::optional<system::UniqueFd> mission_resume_lock(const std::filesystem::path& folder, std::int64_t mission_id) {
  auto fd = open_lock(folder / fmt::format(".usage-limit-resume-{}.lock", mission_id), false);
  if (!fd) return std::nullopt;
  return std::move(*fd);
}

bool valid_session_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

std::filesystem::path session_meta_path(const std::filesystem::path& data_folder, std::string_view id) {
  return data_folder / "sessions" / std::string(id) / "meta.json";
}

[[nodiscard]] std::expected<Json, std::string> session_meta_object(const std::filesystem::path& meta_path) {
  auto text = read_text_file(meta_path);
  if (!text) {
    std::error_code ec;
    bool exists = std::filesystem::exists(meta_path, ec);
    return std::unexpected(exists ? "could not read " + meta_path.string()
                                  : "could not read " + meta_path.string() + ": no such file");
  }
  auto parsed = parse_json(*text);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return std::unexpected(meta_path.string() + " does not hold a JSON object");
  return std::move(*parsed);
}

LimitOutcome switch_session_account(Json& meta, std::string_view account_dir, std::string_view limit_text, double now,
                                    const EngineAccounts& handle) {
  std::optional<std::string> folder;
  if (!account_dir.empty()) folder = std::string(account_dir);
  auto outcome = record_account_limit(handle, account_for_folder(handle, folder), limit_text, now);
  if (const auto* to = std::get_if<Switch>(&outcome)) {
    meta["accountDir"] = user_account_dir(handle, to->account);
    meta.erase("modelOverride");
  } else if (const auto* model = std::get_if<SwitchModel>(&outcome)) {
    meta["accountDir"] = user_account_dir(handle, model->account);
    meta["modelOverride"] = model->model;
  }
  return outcome;
}

bool on_limited_engine(const hub::Mission& mission) {
  std::string current = mission.agent.value_or("claude");
  const Json* limited = mission.extra.find("limitedEngines");
  if (!limited || !limited->is_array() || limited->empty()) return false;
  const Json& last = limited->back();
  return last.is_string() && last.get<std::string>() == current;
}

double resume_reset_time(const std::filesystem::path& data_folder, std::string_view engine, std::string_view limit_text,
                         double now) {
  if (auto named = limit_reset_time(engine, limit_text, now)) return *named;
  if (auto handle = account_dir_env(engine, data_folder))
    if (auto back = all_signed_in_spent(read_account_state(*handle), now)) return *back;
  if (auto until = engine_limited_until(EngineLimitsStore(data_folder), engine, now)) return *until;
  return now + (engine == "claude" ? 3600 : 1800);
}

std::vector<std::pair<std::string, double>> limited_engine_ends(const std::filesystem::path& data_folder, double now) {
  std::vector<std::pair<std::string, double>> out;
  for (const auto& id : read_agent_priority(data_folder)) {
    auto status = engine_limit_status(data_folder, id, cached_engine_limits(data_folder, id, now), now);
    if (status.limited) out.emplace_back(id, status.until);
  }
  return out;
}

double earliest_resume_time(const std::filesystem::path& data_folder, std::string_view engine,
                            std::string_view limit_text, double now, std::string_view search_path) {
  double earliest = resume_reset_time(data_folder, engine, limit_text, now);
  for (const auto& [id, end] : limited_engine_ends(data_folder, now)) {
    if (std::isnan(end) || !(end > now) || !engine_on_path(search_path, id)) continue;
    earliest = std::min(earliest, end);
  }
  return earliest;
}

[[nodiscard]] std::expected<bool, std::string> resume_session_step(const std::filesystem::path& data_folder, std::string_view id,
                                                     const std::optional<LimitNotice>& notice, double now,
                                                     bool host_alive, const ResumeAction& action) {
  if (!valid_session_id(id)) return std::unexpected("Invalid session id");
  auto meta = session_meta_object(session_meta_path(data_folder, id));
  if (!meta) return std::unexpected(meta.error());

  auto mission = meta->find("mission");
  auto workflow = meta->find("workflow");
  const std::string engine = text_of(*meta, "engine");
  if (!is_true(*meta, "desktop") || (mission != meta->end() && !mission->is_null()) ||
      (workflow != meta->end() && workflow->is_string()) || !is_fallback_engine(engine))
    return false;

  std::optional<Retry> retry = read_usage_limit_resume(*meta);
  if (retry && retry->cancelled) return false;

  const bool fresh_notice = notice && is_new_notice(*notice, *meta);
  if (fresh_notice) {
    bool switched = false;
    if (auto handle = account_dir_env(engine, data_folder)) {
      auto outcome = switch_session_account(*meta, text_of(*meta, "accountDir"), notice->limit_text, now, *handle);
      switched = !std::holds_alternative<Stay>(outcome);
    }
    if (!switched && engine != "claude")
      record_engine_limit(EngineLimitsStore(data_folder), engine, notice->limit_text, now);
    double reset;
    if (retry && retry->last_attempt && !limit_reset_time(engine, notice->limit_text, now))
      reset = retry->reset_at;
    else
      reset = resume_reset_time(data_folder, engine, notice->limit_text, now);
    ensure_retry(retry, reset);
    if (switched)
      retry->next_at = now;
    else
      note_usage_limit_reset(*retry, reset);
    retry->in_flight = false;
    if (retry->attempts >= kRetryBudget) log("maximum attempts reached (3); no more retries");
    if (switched) retry->next_at = now;
    (*meta)["usageLimitBlocked"] = true;
    if (notice->screen_text) (*meta)["usageLimitScreen"] = *notice->screen_text;
    log(fmt::format("session {} scheduled: attempts {}, next {}", id, retry->attempts, some_or_none(retry->next_at)));
  }

  if (!retry || !is_true(*meta, "usageLimitBlocked")) return false;

  if (host_alive && !fresh_notice && retry->in_flight && text_of(*meta, "slept").empty() && retry->last_attempt) {
    auto active = meta->find("lastActive");
    if (active != meta->end() && active->is_number() && active->get<double>() + kEpoch2001 > *retry->last_attempt) {
      resume_succeeded(*retry);
      (*meta)["usageLimitBlocked"] = false;
    }
  }

  const bool started = is_true(*meta, "usageLimitBlocked") && record_resume_attempt(*retry, now);
  write_usage_limit_resume(*retry, *meta);
  if (auto saved = save_meta(data_folder, id, *meta); !saved) return std::unexpected(saved.error());
  if (!started) return false;

  log(fmt::format("session {} attempting resume on {}", id, engine));
  auto outcome = action ? action() : std::expected<void, std::string>(std::unexpected("no resume action"));
  auto again = session_meta_object(session_meta_path(data_folder, id));
  if (!again) return std::unexpected(again.error());
  if (outcome) {
    resume_succeeded(*retry);
    (*again)["usageLimitBlocked"] = false;
  } else {
    retry->in_flight = false;
    if (retry->attempts >= kRetryBudget) log("maximum attempts reached (3); no more retries");
    log(fmt::format("session {} resume attempt {} failed: {}", id, retry->attempts, outcome.error()));
  }
  write_usage_limit_resume(*retry, *again);
  if (auto saved = save_meta(data_folder, id, *again); !saved) return std::unexpected(saved.error());
  return outcome.has_value();
}

std::size_t lift_session_waits(const std::filesystem::path& data_folder, std::string_view engine,
                               std::string_view account_folder, double now) {
  std::error_code ec;
  std::filesystem::directory_iterator entries(data_folder / "sessions", ec);
  if (ec) return 0;
  auto lock = resume_lock(data_folder);
  if (!lock) {
    system::log_line(kTag, "sign-in could not lift session waits: watcher lock unavailable");
    return 0;
  }
  std::size_t lifted = 0;
  for (const auto& entry : entries) {
    std::string id = entry.path().filename().string();
    auto meta = session_meta_object(entry.path() / "meta.json");
    if (!meta) continue;
    if (text_of(*meta, "engine") != engine || !is_true(*meta, "usageLimitBlocked")) continue;
    if (!same_folder_text(text_of(*meta, "accountDir"), account_folder)) continue;
    auto retry = read_usage_limit_resume(*meta);
    if (!retry || retry->cancelled) continue;
    retry->reset_at = now;
    retry->attempts = 0;
    retry->in_flight = false;
    retry->next_at = now;
    write_usage_limit_resume(*retry, *meta);
    if (auto saved = hub::save_json_file(entry.path(), *meta, entry.path() / "meta.json"); saved) {
      log(fmt::format("session {}: its {} account signed in again, retry is due now", id, engine));
      ++lifted;
    } else {
      log(fmt::format("session {}: could not move its retry up after a sign-in: {}", id, saved.error()));
    }
  }
  return lifted;
}

[[nodiscard]] std::expected<void, std::string> cancel_session_resume(const std::filesystem::path& data_folder, std::string_view id) {
  if (!valid_session_id(id)) return std::unexpected("Invalid session id");
  auto lock = resume_lock(data_folder);
  if (!lock) return std::unexpected(lock.error());
  auto path = session_meta_path(data_folder, id);
  auto text = read_text_file(path);
  if (!text) return {};
  auto meta = parse_json(*text);
  if (!meta) return std::unexpected(meta.error());
  if (!meta->is_object()) return std::unexpected(path.string() + " does not hold a JSON object");

  auto retry = read_usage_limit_resume(*meta);
  if (retry) {
    retry->cancelled = true;
    retry->next_at.reset();
    write_usage_limit_resume(*retry, *meta);
    if (auto saved = save_meta(data_folder, id, *meta); !saved) return std::unexpected(saved.error());
  }
  auto hub = meta->find("hub");
  auto mission_id = meta->find("mission");
  if (hub != meta->end() && hub->is_string() && mission_id != meta->end() && mission_id->is_number_integer()) {
    std::filesystem::path hub_folder = hub->get<std::string>();
    if (auto mission = hub::read_mission_file(hub_folder, mission_id->get<std::int64_t>())) {
      const Json* stored = mission->extra.find("usageLimitResume");
      if (on_limited_engine(*mission) || stored) {
        std::optional<Retry> record = stored ? retry_from_json(*stored) : std::nullopt;
        Retry cancelled = record ? *record : default_retry();
        cancelled.cancelled = true;
        cancelled.next_at.reset();
        mission->extra.set("usageLimitResume", retry_json(cancelled));
        if (auto saved = hub::save_mission(hub_folder, std::move(*mission)); !saved)
          return std::unexpected(saved.error());
      }
    }
  }
  if (retry) log(fmt::format("session {} cancelled by explicit user action", id));
  return {};
}

void resume_sessions_pass(const std::filesystem::path& data_folder, double now,
                          const std::function<SessionProbe(const std::string& id, const Json& meta)>& probe) {
  auto lock = try_resume_lock(data_folder);
  if (!lock) return;
  std::error_code ec;
  std::filesystem::directory_iterator entries(data_folder / "sessions", ec);
  if (ec) return;
  for (const auto& entry : entries) {
    std::string id = entry.path().filename().string();
    if (!valid_session_id(id)) continue;
    auto meta = session_meta_object(entry.path() / "meta.json");
    auto result = meta ? [&] {
      SessionProbe seen = probe(id, *meta);
      return resume_session_step(data_folder, id, seen.notice, now, seen.host_alive, seen.action);
    }()
                       : std::expected<bool, std::string>(std::unexpected(meta.error()));
    if (!result) log(fmt::format("session {} polling failed: {}", id, result.error()));
  }
}

}  // namespace bm::agent
