#include "agent/usage_summary.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

#include "agent/account_changes.h"
#include "agent/account_folders.h"
#include "agent/engine.h"
#include "agent/limit_status.h"
#include "agent/sign_ins.h"
#include "system/language.h"
#include "system/text.h"
#include "system/text_scan.h"
#include "system/time.h"

namespace bm::agent {
namespace fs = std::filesystem;

namespace {

constexpr double kAppleEpoch = 978307200;

std::uint8_t left_of(double used) {
  double left = 100 - std::clamp(used, 0.0, 100.0);
  return static_cast<std::uint8_t>(std::lround(left));
}

Json limits_file(const fs::path& data_folder) {
  std::ifstream file(data_folder / "agent-limits.json", std::ios::binary);
  if (!file) return Json::object();
  std::stringstream bytes;
  bytes << file.rdbuf();
  Json parsed = Json::parse(bytes.str(), nullptr, false);
  return parsed.is_object() ? parsed : Json::object();
}

std::optional<double> stored_seconds(const Json& entry, std::string_view key, std::string_view other) {
  const Json* value = nullptr;
  if (auto it = entry.find(key); it != entry.end()) value = &*it;
  else if (auto alt = other.empty() ? entry.end() : entry.find(other); alt != entry.end()) value = &*alt;
  if (!value || !value->is_number()) return std::nullopt;
  double seconds = value->get<double>();
  return seconds < kAppleEpoch ? seconds + kAppleEpoch : seconds;
}

bool korean() { return system::ui_is_korean(); }

// The part with its first character in upper case (ASCII letters, and the sharp s as "SS").
std::string upper_first(std::string_view part) {
  if (part.starts_with("\xC3\x9F")) return "SS" + std::string(part.substr(2));
  std::string out(part);
  if (out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

struct Reset {
  std::optional<double> at;
};

void set_reset(std::optional<std::int64_t>& ms, bool& today, std::optional<double> at, double now) {
  if (!at) return;
  ms = seconds_to_ms(*at);
  today = same_local_day(*at, now);
}

std::optional<double> earliest_upcoming(const std::vector<UsageWindow>& windows, double now) {
  std::optional<double> best;
  for (const auto& window : windows)
    if (window.resets_at && *window.resets_at > now && (!best || *window.resets_at < *best)) best = window.resets_at;
  return best;
}

double largest_used(const std::vector<UsageWindow>& windows) {
  double used = 0;
  for (const auto& window : windows) used = std::max(used, window.used_percent);
  return used;
}

Json optional_json(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }
template <typename T>
Json optional_number(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json windows_json(const std::vector<WindowRow>& windows) {
  Json list = Json::array();
  for (const auto& window : windows) {
    Json row = Json::object();
    row["label"] = window.label;
    row["leftPercent"] = window.left_percent;
    row["spent"] = window.spent;
    if (window.resets_at_ms) row["resetsAtMs"] = *window.resets_at_ms;
    row["resetsToday"] = window.resets_today;
    row["sameResetAsParent"] = window.same_reset_as_parent;
    list.push_back(std::move(row));
  }
  return list;
}

}  // namespace

std::int64_t seconds_to_ms(double seconds) {
  double ms = std::round(seconds * 1000);
  if (std::isnan(ms)) return 0;
  if (ms >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

bool same_local_day(double a, double b) {
  auto day = [](double t) {
    auto whole = static_cast<std::int64_t>(std::floor(t));
    auto local = whole + system::local_utc_offset(whole);
    return local >= 0 ? local / 86400 : (local - 86399) / 86400;
  };
  return day(a) == day(b);
}

std::string model_display_name(std::string_view id) {
  std::string t = system::to_lower(id);
  bool million = t.ends_with("[1m]");
  if (million) t.resize(t.size() - 4);
  bool known = (t.size() > 6 && t.starts_with("claude-")) || t == "opus" || t == "haiku" || t == "sonnet" || t == "opusplan";
  if (!known) return std::string(id);
  std::vector<std::string> words, numbers;
  std::string_view rest = t;
  while (true) {
    auto cut = rest.find('-');
    std::string_view part = rest.substr(0, cut);
    if (!part.empty() && part != "claude") {
      bool all_digits = std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (all_digits) {
        if (part.size() <= 2) numbers.emplace_back(part);
      } else if (part == "opusplan") {
        words.emplace_back("Opus Plan");
      } else {
        words.push_back(upper_first(part));
      }
    }
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  std::string out = fmt::format("{}", fmt::join(words, " "));
  if (!numbers.empty()) out += (out.empty() ? "" : " ") + fmt::format("{}", fmt::join(numbers, "."));
  if (million) out += " 1M";
  return out;
}

std::optional<std::string> effort_label(const std::optional<std::string>& effort) {
  if (!effort) return std::nullopt;
  static const std::array<std::array<std::string_view, 3>, 7> kTable = {{{"low", "Low", "낮음"},
                                                                            {"medium", "Medium", "보통"},
                                                                            {"high", "High", "높음"},
                                                                            {"xhigh", "Very High", "매우 높음"},
                                                                            {"max", "Max", "최대"},
                                                                            {"minimal", "Minimal", "최소"},
                                                                            {"none", "None", "없음"}}};
  for (const auto& row : kTable)
    if (*effort == row[0]) return std::string(korean() ? row[2] : row[1]);
  return effort;
}

std::optional<std::string> engine_setting_label(const EngineModelSetting& setting) {
  if (!setting.model && !setting.effort) return std::nullopt;
  std::string fallback = korean() ? "기본" : "Default";
  std::string model = setting.model ? model_display_name(*setting.model) : fallback;
  std::string effort = setting.effort ? *effort_label(setting.effort) : fallback;
  return fmt::format("{}·{}", model, effort);
}

std::string account_label(std::string_view engine, const EngineAccounts& handle, const Account& account,
                          std::size_t count, std::size_t index) {
  if (engine == "claude") {
    std::string folder = user_account_dir(handle, account);
    if (auto address = claude_account_email(folder.empty() ? std::nullopt : std::optional(folder))) return *address;
  }
  if (!account.dir.empty() || count > 1) return fmt::format(fmt::runtime(korean() ? "계정 {}" : "Account {}"), index + 1);
  return korean() ? "기본 계정" : "Default account";
}

std::vector<WindowRow> display_windows(const EngineReading& reading, double now) {
  std::vector<WindowRow> rows;
  auto add = [&](const std::optional<UsageWindow>& window, std::string label, const std::optional<UsageWindow>& parent) {
    if (!window) return;
    WindowRow row;
    row.label = std::move(label);
    row.left_percent = left_of(window->used_percent);
    row.spent = window->used_percent >= 100;
    set_reset(row.resets_at_ms, row.resets_today, window->resets_at, now);
    row.same_reset_as_parent = parent && window->resets_at && parent->resets_at && *parent->resets_at == *window->resets_at;
    rows.push_back(std::move(row));
  };
  bool ko = korean();
  add(reading.five_hour, ko ? "5시간 한도" : "5-hour limit", std::nullopt);
  add(reading.weekly, ko ? "주간 한도" : "Weekly limit", std::nullopt);
  for (const auto& model : reading.models) {
    add(model.five_hour, fmt::format(fmt::runtime(ko ? "{} 5시간 한도" : "{} 5-hour limit"), model.name), reading.five_hour);
    add(model.weekly, fmt::format(fmt::runtime(ko ? "{} 주간 한도" : "{} weekly limit"), model.name), reading.weekly);
  }
  return rows;
}

std::vector<UsageWindow> model_windows(const EngineReading& reading, const std::optional<std::string>& model) {
  std::string m;
  if (model) m = system::to_lower(system::trim(std::string_view(*model).substr(0, model->find('['))));
  if (m.empty()) return reading_windows(reading);
  std::vector<UsageWindow> out;
  if (reading.five_hour) out.push_back(*reading.five_hour);
  if (reading.weekly) out.push_back(*reading.weekly);
  for (const auto& entry : reading.models) {
    std::string n = system::to_lower(entry.name);
    auto words = system::white_space_words(n);
    std::string w = words.empty() ? n : std::string(words.front());
    if (w.empty() || (m.find(w) == std::string::npos && n.find(m) == std::string::npos)) continue;
    for (const auto& window : reading_windows(entry)) out.push_back(window);
  }
  return out;
}

UsageSummary usage_summary(const fs::path& data_folder, const std::optional<UsageSnapshot>& snapshot, double now) {
  UsageSummary summary;
  bool shown = false;
  auto order = read_agent_priority(data_folder);
  auto expired_sign_ins = read_expired_sign_ins(data_folder);
  Json limits = limits_file(data_folder);
  if (snapshot) summary.read_at_ms = seconds_to_ms(snapshot->taken_at);

  for (const auto& id : order) {
    const std::string label = usage_label(id);
    const Json* entry = nullptr;
    if (auto it = limits.find(id); it != limits.end() && it->is_object()) entry = &*it;
    std::optional<double> file_until = entry ? stored_seconds(*entry, "until", "") : std::nullopt;
    bool file_marks = file_until && *file_until > now;
    std::optional<State> state;
    std::optional<EngineAccounts> handle = account_dir_env(id, data_folder);
    if (handle) state = read_account_state(*handle);
    bool several = state && state->accounts.size() >= 2;
    if (several) summary.several_accounts = shown = true;
    std::optional<double> state_until = state ? all_signed_in_spent(*state, now) : std::nullopt;
    bool marked = file_marks || state_until;
    std::optional<double> marked_until;
    if (file_marks && state_until) marked_until = std::max(*file_until, *state_until);
    else if (file_marks) marked_until = file_until;
    else marked_until = state_until;
    std::optional<double> legacy_used, legacy_reset;
    if (entry) {
      for (std::string_view key : {"usedPercent", "used_percent"})
        if (auto it = entry->find(key); it != entry->end()) {
          if (it->is_number()) legacy_used = it->get<double>();
          break;
        }
      legacy_reset = stored_seconds(*entry, "resetsAt", "resets_at");
    }
    std::vector<LimitView> views;
    if (snapshot) views = engine_limit_views(*snapshot, data_folder, id, now);
    LimitStatus status = engine_limit_status(data_folder, id, views, now);
    bool expired = std::any_of(expired_sign_ins.begin(), expired_sign_ins.end(), [&](const ExpiredSignIn& e) { return e.agent == id; });
    bool installed = snapshot && std::find(snapshot->installed.begin(), snapshot->installed.end(), id) != snapshot->installed.end();
    bool antigravity_in = id == "antigravity" && snapshot && snapshot->antigravity_signed_in;
    std::vector<const EngineReading*> readings;
    if (snapshot)
      for (const auto& reading : snapshot->readings)
        if (reading.name == label) readings.push_back(&reading);
    std::string active = state ? state->active : "default";
    std::optional<std::string> model_text, subtitle;
    if (snapshot)
      if (auto it = snapshot->model_settings.find(label); it != snapshot->model_settings.end()) {
        subtitle = engine_setting_label(it->second);
        model_text = it->second.model;
      }
    const UsageProblem* problem = nullptr;
    if (snapshot) {
      for (const auto& p : snapshot->problems)
        if (p.engine == label && p.account == active) {
          problem = &p;
          break;
        }
      if (!problem)
        for (const auto& p : snapshot->problems)
          if (p.engine == label) {
            problem = &p;
            break;
          }
    }
    auto reading_of = [&](std::string_view account) -> const EngineReading* {
      for (const auto* r : readings)
        if (r->account.value_or("default") == account) return r;
      return nullptr;
    };
    auto usable = [&](const EngineReading& reading) {
      auto view = limit_view(reading, now);
      if (view.exhausted_now) return false;
      std::string account = reading.account.value_or("default");
      auto spent = state ? state->spent.find(account) : TimeMap::const_iterator{};
      bool spent_later = state && spent != state->spent.end() && spent->second > now;
      return !spent_later || (view.all_below_full && read_may_clear(*state, account, view.seen_at, now));
    };
    const EngineReading* current = nullptr;
    if (!several) {
      current = reading_of("default");
      if (!current && !readings.empty()) current = readings.front();
    } else {
      const EngineReading* own = reading_of(active);
      if (own && (status.limited || usable(*own))) current = own;
      if (!current) {
        for (const auto& account : state->accounts) {
          if (!is_signed_in(*state, account.id)) continue;
          const EngineReading* r = reading_of(account.id);
          if (r && usable(*r)) {
            current = r;
            break;
          }
        }
        if (!current && status.limited && !readings.empty()) current = readings.front();
      }
    }

    EngineUsageRow row;
    row.engine = id;
    row.title = label;
    row.subtitle = subtitle;
    row.rank = static_cast<unsigned>(summary.rows.size() + 1);
    if (several) {
      for (std::size_t index = 0; index < state->accounts.size(); ++index) {
        const Account& account = state->accounts[index];
        AccountUsageRow account_row;
        account_row.id = account.id;
        account_row.label = account_label(id, *handle, account, state->accounts.size(), index);
        const EngineReading* reading = reading_of(account.id);
        const UsageProblem* account_problem = nullptr;
        if (snapshot)
          for (const auto& p : snapshot->problems)
            if (p.engine == label && p.account == account.id) {
              account_problem = &p;
              break;
            }
        std::optional<double> spent_time;
        if (auto it = state->spent.find(account.id); it != state->spent.end() && it->second > now) spent_time = it->second;
        std::optional<double> reset;
        if (reading) {
          auto view = limit_view(*reading, now);
          bool open = !view.exhausted_now &&
                      (!spent_time || (view.all_below_full && read_may_clear(*state, account.id, view.seen_at, now)));
          auto windows = model_windows(*reading, model_text);
          if (open) {
            account_row.status = "open";
            account_row.left_percent = left_of(largest_used(windows));
            reset = earliest_upcoming(windows, now);
          } else {
            account_row.status = "spent";
            account_row.left_percent = 0;
            reset = spent_time ? spent_time : reading_limit_end(*reading, now);
          }
          if (reading->read_at) account_row.as_of_ms = seconds_to_ms(*reading->read_at);
          account_row.stale_codex = id == "codex" && reading->read_at && now - *reading->read_at > 3600;
          account_row.windows = display_windows(*reading, now);
        } else if (account_problem) {
          account_row.status = account_problem->kind == "expired" ? "expired" : "unread";
          account_row.unread_cause = account_problem->kind;
          account_row.can_sign_in = account_problem->kind == "sign_in" || account_problem->kind == "expired";
          account_row.expired = account_problem->kind == "expired";
        } else if (spent_time) {
          account_row.status = "spent";
          account_row.left_percent = 0;
          reset = spent_time;
        } else if (is_signed_in(*state, account.id)) {
          account_row.status = "available";
        } else {
          account_row.status = "unread";
          account_row.unread_cause = "sign_in";
          account_row.can_sign_in = true;
        }
        set_reset(account_row.resets_at_ms, account_row.resets_today, reset, now);
        account_row.in_use = account.id == state->active && account_row.status != "spent";
        row.accounts.push_back(std::move(account_row));
      }
    }
    std::optional<double> reset;
    if (current) {
      auto windows = model_windows(*current, model_text);
      if (status.limited) {
        row.status = "spent";
        row.left_percent = 0;
        if (state_until) reset = state_until;
        else if (marked) reset = file_until;
        else if (auto end = reading_limit_end(*current, now)) reset = end;
        else reset = status.until;
      } else {
        row.status = "open";
        row.left_percent = left_of(largest_used(windows));
        reset = earliest_upcoming(windows, now);
      }
      if (current->read_at) row.as_of_ms = seconds_to_ms(*current->read_at);
      row.account_id = current->account.value_or(active);
      row.stale_codex = id == "codex" && current->read_at && now - *current->read_at > 3600;
      if (!several) row.windows = display_windows(*current, now);
      shown = true;
    } else if (status.limited) {
      row.status = "spent";
      row.left_percent = 0;
      reset = marked ? marked_until : std::optional<double>(status.until);
      row.account_id = active;
      shown = true;
    } else if (expired) {
      row.status = "expired";
      row.unread_cause = "expired";
      row.can_sign_in = row.expired = true;
      row.account_id = active;
      shown = true;
    } else if (legacy_used) {
      bool spent = std::clamp(*legacy_used, 0.0, 100.0) >= 100;
      row.status = spent ? "spent" : "open";
      row.left_percent = spent ? 0 : left_of(*legacy_used);
      if (legacy_reset && *legacy_reset > now) reset = legacy_reset;
      row.account_id = active;
      shown = true;
    } else if (several) {
      bool all_spent = !row.accounts.empty() &&
                       std::all_of(row.accounts.begin(), row.accounts.end(), [](const AccountUsageRow& a) { return a.status == "spent"; });
      row.status = all_spent ? "spent" : "available";
      row.account_id = active;
    } else if (antigravity_in) {
      row.status = "available";
      if (problem) row.unread_cause = problem->kind;
      row.accounts.clear();
      row.account_id = active;
      shown = true;
    } else if (installed) {
      row.status = problem && problem->kind == "expired" ? "expired" : "unread";
      if (problem) {
        row.unread_cause = problem->kind;
        row.can_sign_in = problem->kind == "sign_in" || problem->kind == "expired";
        row.expired = problem->kind == "expired";
      }
      row.accounts.clear();
      row.account_id = active;
    } else {
      continue;
    }
    set_reset(row.resets_at_ms, row.resets_today, reset, now);
    summary.rows.push_back(std::move(row));
  }

  if (!shown || summary.rows.empty()) return UsageSummary{};
  auto open_like = [](const EngineUsageRow& row) { return row.status == "open" || row.status == "available"; };
  auto lead = std::find_if(summary.rows.begin(), summary.rows.end(), open_like);
  if (lead == summary.rows.end()) {
    for (auto it = summary.rows.begin(); it != summary.rows.end(); ++it) {
      if (it->status != "spent") continue;
      if (lead == summary.rows.end() ||
          (it->resets_at_ms && (!lead->resets_at_ms || *it->resets_at_ms < *lead->resets_at_ms)))
        lead = it;
    }
    if (lead == summary.rows.end()) lead = summary.rows.begin();
  }
  if (open_like(*lead)) lead->in_use = true;
  if (lead->status == "spent" || (lead->left_percent && *lead->left_percent <= 20)) {
    auto next = std::find_if(lead + 1, summary.rows.end(), open_like);
    if (next != summary.rows.end()) summary.stand_in = next->title;
  }
  const auto& first = summary.rows.front();
  if (lead->status == "available" && lead != summary.rows.begin() && first.status == "spent") {
    summary.lead_agent = first.title;
    summary.lead_subtitle = first.subtitle;
    summary.status = "spent";
    summary.left_percent = 0;
    summary.resets_at_ms = first.resets_at_ms;
    summary.resets_today = first.resets_today;
    summary.stand_in = lead->title;
  } else {
    summary.lead_agent = lead->title;
    summary.lead_subtitle = lead->subtitle;
    summary.status = lead->status;
    summary.left_percent = lead->left_percent;
    summary.resets_at_ms = lead->resets_at_ms;
    summary.resets_today = lead->resets_today;
  }
  summary.shown = true;
  return summary;
}

UsageSummary usage_cards_now(const fs::path& data_folder, double now) {
  std::optional<UsageSnapshot> copy;
  {
    auto& state = usage_state();
    std::lock_guard guard(state.mutex);
    if (state.last && same_folder_text(state.last->data_dir, data_folder.string())) copy = state.last;
  }
  return usage_summary(data_folder, copy, now);
}

std::expected<AgentPriority, std::string> move_engine_priority(const fs::path& data_folder, std::string_view engine,
                                                             std::int32_t step, double now) {
  AgentPriority priority = read_agent_priority(data_folder);
  auto view = usage_cards_now(data_folder, now);
  std::vector<std::string> shown;
  for (const auto& row : view.rows) shown.push_back(row.engine);
  if (shown.empty()) shown = priority;
  auto at = std::find(shown.begin(), shown.end(), engine);
  if (at == shown.end() || step == 0 || (step < 0 && at == shown.begin()) || (step > 0 && at + 1 == shown.end()))
    return priority;
  const std::string& neighbour = step < 0 ? *(at - 1) : *(at + 1);
  auto mine = std::find(priority.begin(), priority.end(), engine);
  auto theirs = std::find(priority.begin(), priority.end(), neighbour);
  if (mine == priority.end() || theirs == priority.end()) return priority;
  std::iter_swap(mine, theirs);
  return save_agent_priority(data_folder, priority);
}

Json usage_summary_json(const UsageSummary& summary) {
  Json out = Json::object();
  out["shown"] = summary.shown;
  out["leadAgent"] = optional_json(summary.lead_agent);
  if (summary.lead_subtitle) out["leadSubtitle"] = *summary.lead_subtitle;
  out["status"] = summary.status;
  out["leftPercent"] = optional_number(summary.left_percent);
  out["resetsAtMs"] = optional_number(summary.resets_at_ms);
  out["resetsToday"] = summary.resets_today;
  out["standIn"] = optional_json(summary.stand_in);
  if (summary.read_at_ms) out["readAtMs"] = *summary.read_at_ms;
  out["severalAccounts"] = summary.several_accounts;
  Json rows = Json::array();
  for (const auto& row : summary.rows) {
    Json r = Json::object();
    r["engine"] = row.engine;
    r["title"] = row.title;
    r["status"] = row.status;
    r["leftPercent"] = optional_number(row.left_percent);
    r["resetsAtMs"] = optional_number(row.resets_at_ms);
    r["resetsToday"] = row.resets_today;
    r["rank"] = row.rank;
    if (row.subtitle) r["subtitle"] = *row.subtitle;
    r["inUse"] = row.in_use;
    if (row.unread_cause) r["unreadCause"] = *row.unread_cause;
    r["canSignIn"] = row.can_sign_in;
    r["expired"] = row.expired;
    if (row.account_id) r["accountId"] = *row.account_id;
    if (row.as_of_ms) r["asOfMs"] = *row.as_of_ms;
    r["staleCodex"] = row.stale_codex;
    if (!row.windows.empty()) r["windows"] = windows_json(row.windows);
    if (!row.accounts.empty()) {
      Json accounts = Json::array();
      for (const auto& account : row.accounts) {
        Json a = Json::object();
        a["id"] = account.id;
        a["label"] = account.label;
        a["inUse"] = account.in_use;
        a["status"] = account.status;
        if (account.left_percent) a["leftPercent"] = *account.left_percent;
        if (account.resets_at_ms) a["resetsAtMs"] = *account.resets_at_ms;
        a["resetsToday"] = account.resets_today;
        if (account.unread_cause) a["unreadCause"] = *account.unread_cause;
        a["canSignIn"] = account.can_sign_in;
        a["expired"] = account.expired;
        if (account.as_of_ms) a["asOfMs"] = *account.as_of_ms;
        a["staleCodex"] = account.stale_codex;
        if (!account.windows.empty()) a["windows"] = windows_json(account.windows);
        accounts.push_back(std::move(a));
      }
      r["accounts"] = std::move(accounts);
    }
    rows.push_back(std::move(r));
  }
  out["rows"] = std::move(rows);
  return out;
}

}  // namespace bm::agent
