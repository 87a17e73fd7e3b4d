#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "agent/account_state.h"

namespace bm::agent {

// What a caller does after a usage-limit message on an account.
struct Switch {
  Account account;  // go on with this account
  bool operator==(const Switch&) const = default;
};
struct SwitchModel {
  Account account;  // go on with this account, using this model family
  std::string model;
  bool operator==(const SwitchModel&) const = default;
};
struct Stay {
  std::optional<double> back_at;  // no account (or model) left; when the first is back
  bool operator==(const Stay&) const = default;
};
using LimitOutcome = std::variant<Switch, SwitchModel, Stay>;

// The model families, highest first; for Claude a spent family gives way to later ones.
inline constexpr std::string_view kModelFamilies[] = {"mythos", "fable", "opus", "sonnet", "haiku"};

// Marks the account (or, for Claude, the model the message names) spent until the time
// the message names, and picks the next signed-in account or model family.
LimitOutcome record_account_limit(const EngineAccounts& handle, const Account& ran_on, std::string_view message,
                                  double now);
// A usage reading found usage left; true when the account is not spent afterwards.
bool account_usage_left(const EngineAccounts& handle, std::string_view id, std::optional<double> read_at, double now);
// A usage reading shows the account's window exhausted until `until`.
void account_spent_by_read(const EngineAccounts& handle, std::string_view id, double until, double now);
// A reading shows the model under its limit on that account; true when a mark went.
bool clear_model_mark(const EngineAccounts& handle, std::string_view id, std::string_view model);
// The account's login was renewed: its marks go and it counts as signed in.
bool account_signed_in_again(const EngineAccounts& handle, std::string_view id, double now);
// "Resume now": every account and model mark of the engine goes.
bool forget_account_limits(const EngineAccounts& handle);
// One place up (direction below 0) or down (above 0) in the engine's list.
bool move_account(const EngineAccounts& handle, std::string_view id, std::int32_t direction);

}  // namespace bm::agent
