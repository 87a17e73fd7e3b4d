/*
 * Merges usage readings, per-account state and the engine-wide mark into one verdict on whether an
 * engine is limited, and decides when a spent account need not be probed again. Readings are
 * condensed into views, views and account state give one limit per signed-in account, and
 * engine_limit_status weighs those against the mark. The last snapshot and the memo of logged
 * lines live in usage_state() and are used under its mutex. Log lines are written after that mutex
 * is released.
 */
#include "agent/limit_status.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "agent/account_folders.h"
#include "agent/engine.h"
#include "agent/limit_records.h"
#include "agent/state_file.h"
#include "system/log.h"

namespace bm::agent {
namespace {

// The pointers lead into `reading`, which must outlive them. Model windows are left out, so one
// spent model does not make the whole reading exhausted.
std::vector<const UsageWindow*> own_windows(const EngineReading& reading) {
  std::vector<const UsageWindow*> out;
  if (reading.five_hour) out.push_back(&*reading.five_hour);
  if (reading.weekly) out.push_back(&*reading.weekly);
  return out;
}

bool any_exhausted(const EngineReading& reading, double now) {
  auto windows = own_windows(reading);
  return std::any_of(windows.begin(), windows.end(), [&](const UsageWindow* w) { return window_exhausted(*w, now); });
}

// A view without an account never equals an id, so it is not found here. The result points into
// `views`.
const LimitView* view_of(const std::vector<LimitView>& views, std::string_view id) {
  for (const auto& view : views)
    if (view.account == id) return &view;
  return nullptr;
}

// Callers fall back on this only when a single account is signed in, because then an unattributed
// reading can be assigned to it.
const LimitView* view_without_account(const std::vector<LimitView>& views) {
  for (const auto& view : views)
    if (!view.account) return &view;
  return nullptr;
}

// Halves round away from zero, so 99.5 is logged as 100; the limit checks use the unrounded value.
long long rounded_percent(double value) { return static_cast<long long>(std::round(value)); }

}  // namespace

// Each model is itself a reading, so the function calls itself for them. It returns copies, the
// reading's own windows first.
std::vector<UsageWindow> reading_windows(const EngineReading& reading) {
  std::vector<UsageWindow> out;
  if (reading.five_hour) out.push_back(*reading.five_hour);
  if (reading.weekly) out.push_back(*reading.weekly);
  for (const auto& model : reading.models)
    for (const auto& window : reading_windows(model)) out.push_back(window);
  return out;
}

// Use is possible again only when the last exhausted window has reset, so the latest time wins:
// resets at 2000 and 9000 give 9000. No value means either that nothing is exhausted or that an
// exhausted window has no reset time; callers tell these apart with any_exhausted.
std::optional<double> reading_limit_end(const EngineReading& reading, double now) {
  std::optional<double> end;
  for (const UsageWindow* window : own_windows(reading)) {
    if (!window_exhausted(*window, now)) continue;
    if (!window->resets_at) return std::nullopt;
    end = end ? std::max(*end, *window->resets_at) : *window->resets_at;
  }
  return end;
}

LimitView limit_view(const EngineReading& reading, double now) {
  LimitView view;
  view.limit_end = reading_limit_end(reading, now);
  auto windows = own_windows(reading);
  view.exhausted_now = any_exhausted(reading, now);
  // The emptiness test is needed because all_of is true for an empty list, and a reading without
  // windows proves nothing about free allowance.
  view.all_below_full = !windows.empty() && std::all_of(windows.begin(), windows.end(),
                                                        [](const UsageWindow* w) { return w->used_percent < 100; });
  view.seen_at = reading.read_at;
  // If the last activity is at least 600 seconds back and no window is exhausted, the view counts
  // as seen now. It can then outdate a mark that was noted after the reading was taken.
  if (reading.active_at && now - *reading.active_at >= 600 && !view.exhausted_now) view.seen_at = now;
  view.account = reading.account;
  return view;
}

std::vector<LimitView> engine_limit_views(const UsageSnapshot& snapshot, const std::filesystem::path& data_folder,
                                          std::string_view engine, double now) {
  std::vector<LimitView> views;
  // A snapshot taken for another data folder says nothing about this one's accounts.
  if (!same_folder_text(snapshot.data_dir, data_folder.string())) return views;
  const std::string name = engine_display_name(engine);
  for (const auto& reading : snapshot.readings)
    if (reading.name == name) views.push_back(limit_view(reading, now));
  return views;
}

std::vector<LimitView> cached_engine_limits(const std::filesystem::path& data_folder, std::string_view engine,
                                            double now) {
  auto& state = usage_state();
  // The lock is held for the whole walk because the snapshot is used by reference, not copied.
  std::lock_guard guard(state.mutex);
  if (!state.last) return {};
  return engine_limit_views(*state.last, data_folder, engine, now);
}

// Gives one entry per signed-in account: a time if it is limited until then, no value if it is
// usable. Accounts that are not signed in add no entry, so positions do not match state.accounts.
std::vector<std::optional<double>> signed_in_account_limits(const State& state, const std::vector<LimitView>& views,
                                                            double now) {
  std::vector<std::optional<double>> out;
  for (const auto& account : state.accounts) {
    if (!is_signed_in(state, account.id)) continue;
    const LimitView* view = view_of(views, account.id);
    if (!view && state.signed_in.size() == 1) view = view_without_account(views);
    auto [spent, t] = account_spent_now(state, account.id, now);
    std::optional<double> limit;
    if (!view) {
      if (spent) limit = t;
    } else if (view->exhausted_now) {
      // The recorded end goes before the one in the view. With neither, an exhausted account is
      // held for an hour: now = 1000 gives 4600.
      limit = spent ? t : view->limit_end.value_or(now + 3600);
    } else if (spent) {
      // The account is recorded as spent but the view is not exhausted. The record stands unless
      // the windows are all below 100 percent and read_may_clear accepts the time of the view.
      if (!view->all_below_full || !read_may_clear(state, account.id, view->seen_at, now)) limit = t;
    }
    out.push_back(limit);
  }
  return out;
}

LimitStatus engine_limit_status(const std::filesystem::path& data_folder, std::string_view engine,
                                const std::vector<LimitView>& views, double now) {
  std::optional<State> state;
  if (auto handle = account_dir_env(engine, data_folder)) state = read_account_state(*handle);

  LimitStatus accounts;
  if (state) {
    auto limits = signed_in_account_limits(*state, views, now);
    // An empty list must not count as limited, though all_of would say so.
    if (!limits.empty() && std::all_of(limits.begin(), limits.end(), [](const auto& t) { return t.has_value(); })) {
      accounts.limited = true;
      // One usable account is enough to run, so the earliest end counts: limits of 5000 and 8000
      // give 5000.
      accounts.until =
          **std::min_element(limits.begin(), limits.end(), [](const auto& a, const auto& b) { return *a < *b; });
    }
  }
  // Claude is judged by its accounts alone; an engine mark for it is not consulted here.
  if (engine == "claude") return accounts;

  auto mark = engine_limit_mark(EngineLimitsStore(data_folder), engine, now);
  if (!mark) return accounts;
  auto [mark_until, noted_at] = *mark;
  // A view overrules the mark only if it is strictly newer, is not dated in the future and shows
  // free allowance in each of its windows.
  auto clears = [&](const LimitView* view) {
    return view && !view->exhausted_now && view->all_below_full && view->seen_at && *view->seen_at > noted_at &&
           *view->seen_at <= now;
  };
  bool cleared = false;
  if (state && !state->signed_in.empty() && !views.empty()) {
    if (state->signed_in.size() == 1) {
      const LimitView* view = view_of(views, state->signed_in.front());
      if (!view) view = view_without_account(views);
      cleared = clears(view);
    } else {
      // With several accounts an unattributed view cannot be assigned, so only exact matches
      // count. The mark speaks for the engine as a whole, so one account with a newer, clear
      // reading is enough to refute it.
      for (const auto& id : state->signed_in)
        if (clears(view_of(views, id))) {
          cleared = true;
          break;
        }
    }
  }
  if (cleared) return accounts;
  // With several accounts signed in and at least one of them not limited, the mark does not block
  // the engine.
  if (state && state->signed_in.size() > 1 && !accounts.limited) return {};
  LimitStatus limited{true, mark_until};
  // When both sources report a limit the earlier end wins. A NaN mark is kept out of std::min and
  // the accounts' end is used instead.
  if (accounts.limited && !std::isnan(mark_until)) limited.until = std::min(accounts.until, mark_until);
  if (accounts.limited && std::isnan(mark_until)) limited.until = accounts.until;
  return limited;
}

bool engine_usage_limited(const std::filesystem::path& data_folder, std::string_view engine) {
  // One time serves both calls, so a window cannot expire between building the views and judging
  // them.
  const double now = unix_now();
  return engine_limit_status(data_folder, engine, cached_engine_limits(data_folder, engine, now), now).limited;
}

std::string usage_label(std::string_view engine) {
  if (engine == "claude") return "Claude";
  if (engine == "codex") return "Codex";
  if (engine == "antigravity") return "Antigravity";
  if (engine == "grok") return "Grok";
  if (engine == "dadi") return "Voru";
  return "Agent";
}

std::optional<EngineReading> spent_hold(const std::vector<EngineReading>& readings, std::string_view label,
                                        std::string_view account, double now) {
  // The first reading that matches label and account decides; later ones are not looked at.
  for (const auto& reading : readings) {
    if (reading.name != label || reading.account != account) continue;
    if (own_windows(reading).empty() || !any_exhausted(reading, now)) return std::nullopt;
    std::optional<double> end = reading_limit_end(reading, now);
    // Without a reset time the hold lasts 30 minutes from the reading: read at 1000, it ends at
    // 2800. If the read time is missing too, there is no hold.
    if (!end && reading.read_at) end = *reading.read_at + 1800;
    if (end && *end > now) return reading;
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<EngineReading> held_reading(const std::vector<EngineReading>& readings, std::string_view label,
                                          std::string_view account, double now, const SignInFilter& sign_in) {
  // A fresh sign-in lifts the hold for that one account. The hold is still worked out, but only to
  // log the bypass when there was something to bypass.
  if (sign_in && usage_label(sign_in->first) == label && sign_in->second == account) {
    if (spent_hold(readings, label, account, now))
      system::log_line(
          "limits", fmt::format("{}[{}] signed in again: bypassing spent hold to probe fresh usage", label, account));
    return std::nullopt;
  }
  auto held = spent_hold(readings, label, account, now);
  if (!held) return std::nullopt;
  double until;
  const char* reason;
  if (auto end = reading_limit_end(*held, now)) {
    until = *end;
    reason = "its reset";
  } else {
    // Repeats the 30-minute rule of spent_hold, which grants a hold without a reset time only when
    // read_at is present, so the logged end matches the real one.
    until = held->read_at.value_or(now) + 1800;
    reason = "the long recheck (no reset time)";
  }
  double minutes = std::max(0.0, (until - now) / 60);
  // The prefix keeps these entries apart from those of log_reading_once in the same memo. The
  // stored value is the end in whole seconds, so the line is logged again only when the end moves.
  std::string key = fmt::format("hold:{}[{}]", label, account);
  std::string text = fmt::format("{:.0f}", until);
  bool announce = false;
  {
    auto& state = usage_state();
    std::lock_guard guard(state.mutex);
    auto& slot = state.read_log_memo[key];
    if (slot != text) {
      slot = text;
      announce = true;
    }
  }
  if (announce)
    system::log_line("limits", fmt::format("{}[{}] is at its usage limit: probe skipped until {} in {:.0f} min, "
                                           "showing the last read",
                                           label, account, reason, minutes));
  return held;
}

// Builds the complete line first and compares it with the last one kept for this label, so
// repeated polls with the same figures log once.
void log_reading_once(std::string_view label, const ReadOutcome& outcome) {
  std::string text;
  if (const auto* error = std::get_if<std::string>(&outcome)) {
    text = fmt::format("{} unreadable: {}", label, *error);
  } else {
    const auto& reading = std::get<EngineReading>(outcome);
    auto value = [](const std::optional<UsageWindow>& w) {
      return w ? std::to_string(rounded_percent(w->used_percent)) : std::string("-");
    };
    std::string models;
    for (const auto& model : reading.models) {
      double top = 0;
      auto windows = reading_windows(model);
      // A model is shown by its fullest window, or as 0 when it has none.
      for (std::size_t i = 0; i < windows.size(); ++i)
        top = i == 0 ? windows[i].used_percent : std::max(top, windows[i].used_percent);
      std::string name = model.name;
      // Spaces would split a name in the space-separated line, so they become underscores.
      std::replace(name.begin(), name.end(), ' ', '_');
      models += fmt::format(" {}={}", name, rounded_percent(top));
    }
    text = fmt::format("{} five_hour={} weekly={}{}", label, value(reading.five_hour), value(reading.weekly), models);
  }
  {
    auto& state = usage_state();
    std::lock_guard guard(state.mutex);
    std::string key(label);
    auto it = state.read_log_memo.find(key);
    if (it != state.read_log_memo.end() && it->second == text) return;
    // Caps the memo at 128 keys by dropping it whole when a new key arrives; the cost is that
    // known lines may be logged once more. Clearing invalidates `it`, so the store below looks the
    // key up again.
    if (state.read_log_memo.size() >= 128 && it == state.read_log_memo.end()) state.read_log_memo.clear();
    state.read_log_memo[key] = text;
  }
  system::log_line("limits", text);
}

}  // namespace bm::agent
