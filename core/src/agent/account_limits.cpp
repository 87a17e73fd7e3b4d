/*
 * Applies usage-limit messages, usage readings and renewed sign-ins to an engine's stored
 * accounts, and decides which account or model family goes on. Changes run as functions handed to
 * change_account_state, which loads the state, holds the engine's lock and saves when something
 * differs. Results leave those functions through variables captured by reference, so when the
 * state file is damaged and the function is not run, the caller gets the initial value. A limit
 * message adds marks, a later reading may lift them, and a limit hit soon after such a lift makes
 * further readings count for less.
 */
#include "agent/account_limits.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "agent/limit_detect.h"
#include "agent/limit_records.h"
#include "agent/limit_reset.h"
#include "system/log.h"

namespace bm::agent {
namespace {

constexpr std::string_view kTag = "accounts";

long long whole(double seconds) {
  if (std::isnan(seconds)) return 0;
  if (seconds >= 9.2e18) return 9'200'000'000'000'000'000LL;
  if (seconds <= -9.2e18) return -9'200'000'000'000'000'000LL;
  return static_cast<long long>(std::trunc(seconds));
}

void log(const std::string& line) { system::log_line(kTag, line); }

// An id that has left the list is booked under "default", so a run that outlives its account still
// leaves a mark.
std::string listed_or_default(const State& state, std::string_view id) {
  return is_listed(state, id) ? std::string(id) : std::string("default");
}

// An id not in the list yields an account with an empty folder, the form used for the user's own
// account.
Account listed_account(const State& state, std::string_view id) {
  for (const auto& account : state.accounts)
    if (account.id == id) return account;
  return {std::string(id), ""};
}

// Choosing the account already in use keeps its active_since, so that time tells when the current
// stretch began.
void make_active(State& state, const std::string& id, double now) {
  if (id == state.active) return;
  state.active = id;
  state.active_since = now;
}

// The earliest model mark later than now among signed-in accounts, for one family or all.
std::optional<double> earliest_model_back(const State& state, std::optional<std::string_view> family, double now) {
  std::optional<double> earliest;
  if (!state.model_spent) return earliest;
  for (const auto& [id, models] : *state.model_spent) {
    // Marks of accounts that are not signed in are skipped, since their expiry would give no one a
    // usable model.
    if (!is_signed_in(state, id)) continue;
    for (const auto& [model, until] : models) {
      if ((family && model != *family) || !(until > now)) continue;
      earliest = earliest ? std::min(*earliest, until) : until;
    }
  }
  return earliest;
}

LimitOutcome account_steps(const EngineAccounts& handle, const Account& ran_on, std::string_view message,
                           double now) {
  auto named = limit_reset_time(handle.engine, message, now);
  // Without a readable time the mark lasts one hour: a message at 1000 marks the account until
  // 4600.
  const double until = named.value_or(now + 3600);
  const char* reason = named ? "the time its message names" : "no time in its message";
  LimitOutcome outcome = Stay{};
  change_account_state(handle, [&](State& state) {
    drop_expired_marks(state, now);
    std::string acct = listed_or_default(state, ran_on.id);
    mark_account_spent(state, acct, until, now);
    // A limit within 1800 seconds of a reading that cleared the account shows that the reading was
    // misleading. With a clear at 1000, a limit at 1600 and a reset at 5200, read_disputed becomes
    // 5200 and read_may_clear refuses readings until then. The max keeps a later dispute already
    // on record.
    if (state.read_cleared_at) {
      if (auto it = state.read_cleared_at->find(acct); it != state.read_cleared_at->end() && now - it->second < 1800) {
        if (!state.read_disputed) state.read_disputed.emplace();
        double& disputed = (*state.read_disputed)[acct];
        disputed = std::max(disputed, until);
        log(fmt::format("{} account {} stopped at its usage limit {}s after a usage read cleared it: reads no longer "
                        "clear it until {}",
                        handle.engine, acct, whole(now - it->second), whole(until)));
      }
    }
    // The clearing is used up here, so it can start one dispute at most.
    erase_account_entry(state.read_cleared_at, acct);
    add_signed_in(state, acct);
    // The active account is preferred while it is usable. If two runs on A hit the limit and the
    // first moved to B, the second also gets B and active_since stays unchanged.
    if (auto next = next_usable_account(state, now); next && is_listed(state, *next)) {
      log(fmt::format("{} account {} reached its usage limit (spent until {}, {}): switching to {}", handle.engine,
                      acct, whole(until), reason, *next));
      make_active(state, *next, now);
      outcome = Switch{listed_account(state, *next)};
      return;
    }
    // This has to follow the mark above, so that the account that just stopped counts as spent and
    // its time competes for the earliest return.
    auto back = all_signed_in_spent(state, now);
    log(fmt::format("{} account {} reached its usage limit (spent until {}, {}) and every signed-in account is "
                    "spent: no switch, first one back at {}",
                    handle.engine, acct, whole(until), reason, back ? std::to_string(whole(*back)) : "unknown"));
    outcome = Stay{back};
  });
  return outcome;
}

// Marks only the named family on the account, then tries the same family on another account, and
// after that each lower family in turn. Only when all of these fail does it return Stay.
LimitOutcome model_steps(const EngineAccounts& handle, const Account& ran_on, const std::string& model,
                         std::string_view message, double now) {
  const double until = limit_reset_time("claude", message, now).value_or(now + 3600);
  LimitOutcome outcome = Stay{};
  change_account_state(handle, [&](State& state) {
    drop_expired_marks(state, now);
    std::string acct = listed_or_default(state, ran_on.id);
    add_signed_in(state, acct);
    if (!state.model_spent) state.model_spent.emplace();
    double& mark = (*state.model_spent)[acct][model];
    // A later time already on record wins, so a message with a nearer reset cannot shorten the
    // mark.
    mark = std::max(mark, until);
    if (auto next = account_for_model(state, model, acct, now); next && is_listed(state, *next)) {
      log(fmt::format("{} account {} reached the {} model limit until {}: switching to {} on {}", handle.engine, acct,
                      model, whole(until), *next, model));
      make_active(state, *next, now);
      outcome = SwitchModel{listed_account(state, *next), model};
      return;
    }
    auto family = std::find(std::begin(kModelFamilies), std::end(kModelFamilies), model);
    // Only families after the spent one are tried: for "opus" these are "sonnet" and then "haiku".
    // A name that is not in kModelFamilies starts at the end and skips the loop.
    for (auto lower = family == std::end(kModelFamilies) ? family : family + 1; lower != std::end(kModelFamilies);
         ++lower) {
      // The account that ran is passed as preferred, so the work stays there if the lower family
      // is free on it, and moves only otherwise.
      auto next = account_for_model(state, *lower, acct, now);
      if (!next || !is_listed(state, *next)) continue;
      double back = earliest_model_back(state, model, now).value_or(until);
      log(fmt::format("{} {} is spent on every signed-in account until {}: continuing on {} on account {}",
                      handle.engine, model, whole(back), *lower, *next));
      make_active(state, *next, now);
      outcome = SwitchModel{listed_account(state, *next), std::string(*lower)};
      return;
    }
    // With no family given, the earliest mark of any model counts, as any of them coming back lets
    // work go on.
    double back = earliest_model_back(state, std::nullopt, now).value_or(until);
    log(fmt::format("{} has no model left on any signed-in account: handing off", handle.engine));
    outcome = Stay{back};
  });
  // Runs after change_account_state has returned, so the engine's lock is no longer held. If the
  // change was not run, back_at is empty and nothing is recorded.
  if (const auto* stay = std::get_if<Stay>(&outcome); stay && stay->back_at)
    mark_claude_models_spent(handle.data_dir / "agent-limits.json", *stay->back_at);
  return outcome;
}

}  // namespace

LimitOutcome record_account_limit(const EngineAccounts& handle, const Account& ran_on, std::string_view message,
                                  double now) {
  auto model = model_named_by_limit(message);
  // Only Claude has the fallback through model families. For other engines the limit of one model
  // leaves the state untouched and gives a Stay without a time.
  if (model && handle.engine != "claude") {
    log(fmt::format("{} account {} reached the {} model's own limit: the account is not marked spent", handle.engine,
                    ran_on.id, *model));
    return Stay{};
  }
  if (model) return model_steps(handle, ran_on, *model, message, now);
  return account_steps(handle, ran_on, message, now);
}

bool account_usage_left(const EngineAccounts& handle, std::string_view id, std::optional<double> read_at,
                        double now) {
  bool left = false;
  change_account_state(handle, [&](State& state) {
    drop_expired_marks(state, now);
    std::string acct = listed_or_default(state, id);
    if (add_signed_in(state, acct)) log(fmt::format("{} account {} reads usage: counted as signed in", handle.engine, acct));
    // A reading lifts the mark only if it was taken after the mark was recorded and no dispute is
    // running; an older one still shows the usage from before the limit.
    if (account_spent_now(state, acct, now).first && read_may_clear(state, acct, read_at, now)) {
      log(fmt::format("{} account {} was marked spent, but its usage read at {} shows usage left: usable again",
                      handle.engine, acct, whole(read_at.value_or(0))));
      state.spent.erase(acct);
      erase_account_entry(state.spent_at, acct);
      // Remembers when the reading cleared the account, which account_steps compares with the time
      // of the next limit message.
      if (!state.read_cleared_at) state.read_cleared_at.emplace();
      (*state.read_cleared_at)[acct] = now;
    }
    // next_usable_account returns the active account while it is usable, so this moves away only
    // from one that is spent or not signed in.
    if (auto next = next_usable_account(state, now); next && *next != state.active) {
      log(fmt::format("{} account in use: {} -> {} (usage read again)", handle.engine, state.active, *next));
      make_active(state, *next, now);
    }
    left = !account_spent_now(state, acct, now).first;
  });
  return left;
}

void account_spent_by_read(const EngineAccounts& handle, std::string_view id, double until, double now) {
  if (!(until > now)) return;
  change_account_state(handle, [&](State& state) {
    drop_expired_marks(state, now);
    std::string acct = listed_or_default(state, id);
    if (add_signed_in(state, acct)) log(fmt::format("{} account {} reads usage: counted as signed in", handle.engine, acct));
    // A mark that already lasts as long stays as it is. Marking again would move spent_at to now
    // and make readings taken before this moment unable to clear it.
    if (auto it = state.spent.find(acct); it != state.spent.end() && it->second >= until) return;
    mark_account_spent(state, acct, until, now);
    // Another account running out is only recorded; the choice changes when the account in use is
    // the spent one.
    if (acct != active_account(state).id) return;
    if (auto next = next_usable_account(state, now); next && *next != acct) {
      log(fmt::format("{} account {} is spent in live quota read: switching to {}", handle.engine, acct, *next));
      make_active(state, *next, now);
    }
  });
}

bool clear_model_mark(const EngineAccounts& handle, std::string_view id, std::string_view model) {
  bool removed = false;
  change_account_state(handle, [&](State& state) {
    if (!state.model_spent) return;
    auto account = state.model_spent->find(std::string(id));
    if (account == state.model_spent->end()) return;
    removed = account->second.erase(std::string(model)) > 0;
    // Empty maps are removed at both levels, so an account without model marks leaves no entry in
    // the saved file.
    if (account->second.empty()) state.model_spent->erase(account);
    if (state.model_spent->empty()) state.model_spent.reset();
  });
  if (removed)
    log(fmt::format("{} account {} {} usage is under its limit: cleared that model mark", handle.engine, id, model));
  return removed;
}

bool account_signed_in_again(const EngineAccounts& handle, std::string_view id, double now) {
  bool changed = false;
  change_account_state(handle, [&](State& state) {
    std::string key(id);
    if (!is_listed(state, id)) {
      log(fmt::format("{} account {} signed in again but is not in the pool", handle.engine, id));
      return;
    }
    changed = state.spent.erase(key) > 0;
    // Presence is tested before the erasing calls, because they do not report whether something
    // was removed.
    if (state.model_spent && state.model_spent->contains(key)) changed = true;
    clear_model_marks(state, id);
    for (auto* map : {&state.spent_at, &state.read_disputed, &state.read_cleared_at}) {
      if (*map && (*map)->contains(key)) changed = true;
      erase_account_entry(*map, id);
    }
    if (add_signed_in(state, id)) changed = true;
    // By now the renewed account has no mark, so if it is the active one nothing changes. It takes
    // over only from a spent account, and the return value does not reflect that takeover.
    if (account_spent_now(state, active_account(state).id, now).first) {
      state.active = key;
      state.active_since = now;
    }
    log(fmt::format("{} account {} signed in again: {}", handle.engine, id,
                    changed ? "cleared its limit marks" : "it had no limit marks"));
  });
  return changed;
}

bool forget_account_limits(const EngineAccounts& handle) {
  bool had = false;
  change_account_state(handle, [&](State& state) {
    // With neither kind of mark the state stays equal to what was read, and no file is written.
    had = !state.spent.empty() || state.model_spent.has_value();
    if (!had) return;
    state.spent.clear();
    state.model_spent.reset();
  });
  return had;
}

// The order matters beyond display: next_usable_account and account_for_model walk this list from
// the front, so a higher place means an earlier pick.
bool move_account(const EngineAccounts& handle, std::string_view id, std::int32_t direction) {
  if (direction == 0) return false;
  bool moved = false;
  change_account_state(handle, [&](State& state) {
    auto it = std::find_if(state.accounts.begin(), state.accounts.end(), [&](const Account& a) { return a.id == id; });
    if (it == state.accounts.end()) return;
    std::size_t at = static_cast<std::size_t>(it - state.accounts.begin());
    std::size_t to;
    if (direction < 0) {
      if (at == 0) return;
      to = at - 1;
    } else {
      // Moves past either end are ignored rather than wrapped around. In a list of three, the
      // account at index 2 cannot go down, and moving index 1 down logs place 3.
      if (at + 1 >= state.accounts.size()) return;
      to = at + 1;
    }
    std::swap(state.accounts[at], state.accounts[to]);
    log(fmt::format("{} account {} moved to place {}", handle.engine, id, to + 1));
    moved = true;
  });
  return moved;
}

}  // namespace bm::agent
