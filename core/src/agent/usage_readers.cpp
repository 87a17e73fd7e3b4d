#include "agent/usage_readers.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "agent/limit_reset.h"
#include "agent/limit_status.h"
#include "agent/usage_fetch.h"
#include "reliability/process.h"
#include "system/rfc3339.h"
#include "system/paths.h"
#include "system/text.h"
#include "system/time.h"

namespace bm::agent {
namespace fs = std::filesystem;

namespace {

UsageWindow make_window(std::optional<double> resets_at, double used) {
  UsageWindow window;
  window.resets_at = resets_at;
  window.used_percent = used;
  return window;
}

EngineReading windows_reading(std::optional<UsageWindow> five_hour, std::optional<UsageWindow> weekly, std::string name) {
  EngineReading reading;
  reading.five_hour = five_hour;
  reading.weekly = weekly;
  reading.name = std::move(name);
  return reading;
}

double clamp_percent(double value) { return std::clamp(value, 0.0, 100.0); }

std::optional<double> number_of(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// An ordered table of model names, each with its five-hour and weekly slot.
struct ModelSlots {
  std::string name;
  std::optional<UsageWindow> five_hour;
  std::optional<UsageWindow> weekly;
};

void add_model_window(std::vector<ModelSlots>& table, const std::string& name, const UsageWindow& window, bool weekly) {
  auto it = std::find_if(table.begin(), table.end(), [&](const ModelSlots& slot) { return slot.name == name; });
  if (it == table.end()) it = table.insert(table.end(), ModelSlots{name, {}, {}});
  auto& slot = weekly ? it->weekly : it->five_hour;
  if (!slot) slot = window;
}

}  // namespace

std::optional<double> rfc3339_seconds(std::string_view text) {
  auto ms = system::parse_rfc3339_ms(system::trim(text));
  if (!ms) return std::nullopt;
  return static_cast<double>(*ms) / 1000.0;
}

double round_to_minute(double seconds) { return std::round(seconds / 60.0) * 60.0; }

// ---- Claude Code

std::string claude_usage_url() {
  if (const char* url = std::getenv("BRINDLEMOR_CLAUDE_USAGE_URL"); url && std::string_view(url).starts_with("https://"))
    return url;
  return "https://api.anthropic.com/api/oauth/usage";
}

fs::path claude_credentials_path(std::string_view account_folder) {
  if (!account_folder.empty()) return fs::path(account_folder) / ".credentials.json";
  return system::home_dir() / ".claude" / ".credentials.json";
}

std::variant<std::string, std::string> claude_access_token(std::string_view bytes, double now) {
  using Outcome = std::variant<std::string, std::string>;
  Json parsed = Json::parse(bytes, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return Outcome(std::in_place_index<1>, "no access token in credentials");
  auto oauth = parsed.find("claudeAiOauth");
  if (oauth == parsed.end() || !oauth->is_object()) return Outcome(std::in_place_index<1>, "no access token in credentials");
  auto token = oauth->find("accessToken");
  if (token == oauth->end() || !token->is_string() || token->get_ref<const std::string&>().empty())
    return Outcome(std::in_place_index<1>, "no access token in credentials");
  if (auto expires = number_of(*oauth, "expiresAt"); expires && now >= *expires / 1000)
    return Outcome(std::in_place_index<1>, "token expired");
  return Outcome(std::in_place_index<0>, token->get<std::string>());
}

std::optional<double> resets_at_seconds(const Json& object) {
  auto it = object.find("resets_at");
  if (it == object.end() || !it->is_string()) return std::nullopt;
  auto seconds = rfc3339_seconds(it->get_ref<const std::string&>());
  if (!seconds) return std::nullopt;
  return round_to_minute(*seconds);
}

std::optional<UsageWindow> claude_window(const Json& answer, std::string_view member) {
  auto it = answer.find(member);
  if (it == answer.end() || !it->is_object()) return std::nullopt;
  auto used = number_of(*it, "utilization");
  if (!used) return std::nullopt;
  return make_window(resets_at_seconds(*it), clamp_percent(*used));
}

std::optional<EngineReading> parse_claude_usage(std::string_view body, double now) {
  Json answer = Json::parse(body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) return std::nullopt;
  EngineReading reading;
  reading.five_hour = claude_window(answer, "five_hour");
  reading.weekly = claude_window(answer, "seven_day");
  std::vector<ModelSlots> models;
  if (auto limits = answer.find("limits"); limits != answer.end() && limits->is_array()) {
    for (const auto& element : *limits) {
      if (!element.is_object()) continue;
      std::optional<double> percent;
      if (element.contains("percent")) percent = number_of(element, "percent");
      else percent = number_of(element, "utilization");
      if (!percent) continue;
      std::string label;
      if (auto group = element.find("group"); group != element.end()) label = group->is_string() ? group->get<std::string>() : "";
      else if (auto kind = element.find("kind"); kind != element.end()) label = kind->is_string() ? kind->get<std::string>() : "";
      std::string lowered = system::to_lower_ascii(label);
      bool weekly = lowered.find("week") != std::string::npos || lowered.find("seven") != std::string::npos;
      UsageWindow window = make_window(resets_at_seconds(element), clamp_percent(*percent));
      auto scope = element.find("scope");
      if (scope == element.end() || scope->is_null()) {
        auto& slot = weekly ? reading.weekly : reading.five_hour;
        if (!slot) slot = window;
        continue;
      }
      if (!scope->is_object()) continue;
      auto model = scope->find("model");
      if (model == scope->end() || !model->is_object()) continue;
      std::string name;
      if (auto display = model->find("display_name"); display != model->end()) {
        if (display->is_string()) name = display->get<std::string>();
      } else if (auto plain = model->find("name"); plain != model->end() && plain->is_string()) {
        name = plain->get<std::string>();
      }
      if (name.empty()) continue;
      add_model_window(models, name, window, weekly);
    }
  }
  if (auto opus = claude_window(answer, "seven_day_opus")) add_model_window(models, "Opus", *opus, true);
  if (auto sonnet = claude_window(answer, "seven_day_sonnet")) add_model_window(models, "Sonnet", *sonnet, true);
  if (!reading.five_hour && !reading.weekly) return std::nullopt;
  reading.read_at = now;
  reading.name = "Claude";
  for (auto& slot : models)
    reading.models.push_back(windows_reading(slot.five_hour, slot.weekly, slot.name));
  return reading;
}

void read_claude_usage(const std::string& account_folder, double now, const Account& account, std::size_t index,
                       ReaderResults& results) {
  auto path = claude_credentials_path(account_folder);
  ReadOutcome outcome = std::string();
  [&] {
    std::ifstream file(path, std::ios::binary);
    if (!file) return void(outcome = std::string("no credentials"));
    std::stringstream bytes;
    bytes << file.rdbuf();
    if (file.bad()) return void(outcome = std::string("no credentials"));
    auto token = claude_access_token(bytes.str(), now);
    if (token.index() == 1) return void(outcome = std::get<1>(token));
    auto body = fetch_usage(claude_usage_url(), {{"Authorization", "Bearer " + std::get<0>(token)},
                                                 {"anthropic-beta", "oauth-2025-04-20"},
                                                 {"User-Agent", "claude-code/2.1.0"}});
    if (!body) return void(outcome = body.error());
    auto reading = parse_claude_usage(*body, now);
    if (!reading) return void(outcome = std::string("unexpected response"));
    outcome = std::move(*reading);
  }();
  bool had = std::holds_alternative<EngineReading>(outcome);
  if (!had) {
    std::error_code error;
    had = fs::exists(path, error);
  }
  std::lock_guard guard(results.mutex);
  results.items.push_back(ReaderResult{account, index, std::move(outcome), had});
}

// ---- Codex

std::optional<EngineReading> codex_windows(const Json& record, std::string_view name, double base, double now) {
  if (!record.is_object()) return std::nullopt;
  std::optional<UsageWindow> five_hour, weekly;
  for (std::string_view key : {"primary", "secondary"}) {
    auto it = record.find(key);
    if (it == record.end() || !it->is_object()) continue;
    auto used = number_of(*it, "used_percent");
    if (!used) continue;
    UsageWindow window = make_window(std::nullopt, *used);
    std::optional<double> reset;
    bool timed = false;
    if (auto at = number_of(*it, "resets_at")) {
      timed = true;
      reset = *at;
    } else if (auto in = number_of(*it, "resets_in_seconds")) {
      timed = true;
      reset = base + *in;
    }
    if (timed) {
      if (*reset > now) window.resets_at = round_to_minute(*reset);
      else window.used_percent = 0;
    }
    window.used_percent = clamp_percent(window.used_percent);
    bool long_window = key == "secondary";
    if (auto minutes = number_of(*it, "window_minutes")) long_window = *minutes > 1440;
    auto& slot = long_window ? weekly : five_hour;
    if (!slot) slot = window;
  }
  if (!five_hour && !weekly) return std::nullopt;
  return windows_reading(five_hour, weekly, std::string(name));
}

CodexLoginAnswer codex_login_status(const std::optional<std::string>& program, const std::string& account_folder) {
  if (!program) return std::string("codex not found");
  reliability::ChildCommand command;
  command.program = *program;
  command.args = {"login", "status"};
  if (!account_folder.empty()) command.env_set.emplace_back("CODEX_HOME", account_folder);
  auto ran = reliability::wait_with_timeout(command, std::chrono::seconds(5), false);
  if (!ran) return std::string("codex did not start");
  if (ran->timed_out) return std::string("login status timed out");
  if (ran->success) return CodexLogin::logged_in;
  if (ran->stdout_bytes.find("Not logged in") != std::string::npos ||
      ran->stderr_bytes.find("Not logged in") != std::string::npos)
    return CodexLogin::not_logged_in;
  return fmt::format("login status exit {}", ran->code.value_or(-1));
}

std::optional<std::string> read_session_tail(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  file.seekg(0, std::ios::end);
  auto size = file.tellg();
  if (size < 0) return std::nullopt;
  std::streamoff end = size;
  std::streamoff start = end > 65'536 ? end - 65'536 : 0;
  file.seekg(start);
  if (!file) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(end - start), '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (file.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  return system::utf8_lossy(bytes);
}

namespace {

const Json* find_rate_limits_at(const Json& value, int depth) {
  if (!value.is_object()) return nullptr;
  if (auto it = value.find("rate_limits"); it != value.end()) return &*it;
  if (depth >= 3) return nullptr;
  for (const auto& [key, member] : value.items())
    if (member.is_object())
      if (const Json* found = find_rate_limits_at(member, depth + 1)) return found;
  return nullptr;
}

struct TimedReading {
  std::optional<EngineReading> reading;  // none: an empty record
  double time = 0;
};
struct LimitError {
  double reset = 0;
  double time = 0;
};

struct SessionEntry {
  fs::path path;
  double modified = 0;
};

double file_seconds(const fs::path& path) {
  std::error_code error;
  auto stamp = fs::last_write_time(path, error);
  if (error) return 0;
  auto since = std::chrono::file_clock::to_sys(stamp).time_since_epoch();
  return std::chrono::duration<double>(since).count();
}

void walk_sessions(const fs::path& folder, std::vector<SessionEntry>& out) {
  std::error_code error;
  fs::directory_iterator it(folder, error), end;
  if (error) return;
  for (; it != end; it.increment(error)) {
    if (error) return;
    auto name = it->path().filename().string();
    if (name.starts_with('.')) continue;
    std::error_code status_error;
    auto status = it->symlink_status(status_error);
    if (status_error) continue;
    if (fs::is_directory(status)) walk_sessions(it->path(), out);
    else if (fs::is_regular_file(status) && name.starts_with("rollout-") && name.ends_with(".jsonl"))
      out.push_back({it->path(), file_seconds(it->path())});
  }
}

std::optional<std::string> limit_message(const Json& line) {
  auto payload = line.find("payload");
  if (payload == line.end() || !payload->is_object()) return std::nullopt;
  if (auto error = payload->find("error"); error != payload->end() && error->is_object() && error->contains("message")) {
    const Json& message = (*error)["message"];
    return message.is_string() ? std::optional(message.get<std::string>()) : std::nullopt;
  }
  auto message = payload->find("message");
  if (message == payload->end() || !message->is_string()) return std::nullopt;
  return message->get<std::string>();
}

std::optional<double> line_time(const Json& line) {
  auto stamp = line.find("timestamp");
  if (stamp == line.end() || !stamp->is_string()) return std::nullopt;
  return rfc3339_seconds(stamp->get_ref<const std::string&>());
}

void mark_window_spent(EngineReading& reading, const LimitError& error) {
  auto near = [&](const std::optional<UsageWindow>& window) {
    return window && window->resets_at && std::fabs(*window->resets_at - error.reset) < 180;
  };
  for (auto* window : {&reading.weekly, &reading.five_hour})
    if (near(*window)) {
      (*window)->used_percent = 100;
      (*window)->resets_at = round_to_minute(*(*window)->resets_at);
      return;
    }
  auto& slot = error.reset - error.time > 21'600 ? reading.weekly : reading.five_hour;
  slot = make_window(round_to_minute(error.reset), 100);
}

}  // namespace

const Json* find_rate_limits(const Json& value) { return find_rate_limits_at(value, 0); }

fs::path codex_home(std::string_view account_folder) {
  if (!account_folder.empty()) return fs::path(account_folder);
  if (const char* home = std::getenv("CODEX_HOME"); home && *home) return fs::path(home);
  return system::home_dir() / ".codex";
}

void read_codex_usage(const CodexInput& input, CodexSlot& slot) {
  const double now = input.now;
  auto store = [&](ReadOutcome outcome) {
    std::lock_guard guard(slot.mutex);
    slot.outcome = std::move(outcome);
  };
  static const std::vector<EngineReading> kNone;
  if (auto held = held_reading(input.earlier ? *input.earlier : kNone, "Codex", input.account_id, now, input.sign_in))
    return store(*held);
  auto login_failure = [&](std::string otherwise) -> std::string {
    auto login = codex_login_status(input.program, input.account_folder);
    if (auto* answer = std::get_if<CodexLogin>(&login); answer && *answer == CodexLogin::not_logged_in) return "not logged in";
    return otherwise;
  };
  std::vector<SessionEntry> entries;
  walk_sessions(codex_home(input.account_folder) / "sessions", entries);
  if (entries.empty()) return store(login_failure("no session files"));
  std::sort(entries.begin(), entries.end(), [](const SessionEntry& a, const SessionEntry& b) {
    if (a.modified != b.modified) return a.modified > b.modified;
    return b.path < a.path;
  });
  if (entries.size() > 40) entries.resize(40);

  std::optional<TimedReading> main_record;
  std::optional<LimitError> limit_error;
  std::map<std::string, std::pair<EngineReading, double>> named;
  std::size_t taken = 0;
  for (const auto& entry : entries) {
    if (taken >= 5 && main_record) break;
    ++taken;
    auto tail = read_session_tail(entry.path);
    if (!tail) continue;
    bool error_wanted = true;
    std::optional<std::pair<TimedReading, std::optional<double>>> file_main;
    std::optional<std::pair<double, std::optional<double>>> file_error;
    std::set<std::string> names_seen;
    std::vector<std::tuple<std::string, EngineReading, std::optional<double>>> file_named;
    std::vector<std::string_view> lines;
    for (std::string_view rest = *tail; !rest.empty();) {
      auto end = rest.find('\n');
      lines.push_back(rest.substr(0, end));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    for (auto at = lines.rbegin(); at != lines.rend(); ++at) {
      std::string_view line = *at;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (error_wanted && line.find("\"usage_limit_exceeded\"") != std::string_view::npos) {
        Json parsed = Json::parse(line, nullptr, false);
        if (parsed.is_object()) {
          if (auto message = limit_message(parsed)) {
            auto stamp = line_time(parsed);
            if (auto reset = limit_reset_time("codex", *message, stamp.value_or(now))) {
              file_error = {{*reset, stamp}};
              error_wanted = false;
              continue;
            }
          }
        }
      }
      if (line.find("\"rate_limits\"") == std::string_view::npos) continue;
      Json parsed = Json::parse(line, nullptr, false);
      if (parsed.is_discarded()) continue;
      const Json* limits = find_rate_limits(parsed);
      if (!limits) continue;
      auto stamp = parsed.is_object() ? line_time(parsed) : std::nullopt;
      if (!limits->is_object()) {
        if (!file_main) file_main = {{TimedReading{}, stamp}};
        continue;
      }
      auto id = limits->find("limit_id");
      if (id == limits->end() || !id->is_string() || id->get_ref<const std::string&>() == "codex") {
        if (!file_main) file_main = {{TimedReading{codex_windows(*limits, "Codex", stamp.value_or(now), now)}, stamp}};
        continue;
      }
      std::string name = id->get<std::string>();
      if (auto label = limits->find("limit_name"); label != limits->end() && label->is_string() && !label->get_ref<const std::string&>().empty())
        name = label->get<std::string>();
      if (!names_seen.insert(name).second) continue;
      if (auto reading = codex_windows(*limits, name, stamp.value_or(now), now)) file_named.emplace_back(name, *reading, stamp);
    }
    if (file_main) {
      double time = file_main->second.value_or(entry.modified);
      if (!main_record || time > main_record->time) main_record = TimedReading{file_main->first.reading, time};
    }
    if (file_error) {
      double time = file_error->second.value_or(entry.modified);
      if (!limit_error || time > limit_error->time) limit_error = LimitError{file_error->first, time};
    }
    for (auto& [name, reading, stamp] : file_named) {
      double time = stamp.value_or(entry.modified);
      auto it = named.find(name);
      if (it == named.end() || time > it->second.second) named[name] = {reading, time};
    }
  }

  std::optional<EngineReading> reading;
  if (main_record && main_record->reading) {
    reading = main_record->reading;
    double read_at = main_record->time;
    if (limit_error && limit_error->reset > now && limit_error->time >= main_record->time) {
      mark_window_spent(*reading, *limit_error);
      read_at = std::max(read_at, limit_error->time);
    }
    reading->read_at = read_at;
  } else if (limit_error && limit_error->reset > now && (!main_record || main_record->time <= limit_error->time)) {
    reading = EngineReading{};
    auto& slot = limit_error->reset - limit_error->time > 21'600 ? reading->weekly : reading->five_hour;
    slot = make_window(round_to_minute(limit_error->reset), 100);
    reading->read_at = limit_error->time;
  } else if (main_record) {
    return store(std::string("rate_limits empty in latest session (not logged in?)"));
  } else {
    return store(login_failure("no rate_limits in latest sessions"));
  }
  reading->active_at = entries.front().modified;
  reading->name = "Codex";
  for (auto& [name, item] : named) reading->models.push_back(item.first);
  auto login = codex_login_status(input.program, input.account_folder);
  if (auto* failure = std::get_if<std::string>(&login)) return store("login not checked: " + *failure);
  if (std::get<CodexLogin>(login) == CodexLogin::not_logged_in) return store(std::string("not logged in"));
  store(std::move(*reading));
}

}  // namespace bm::agent
