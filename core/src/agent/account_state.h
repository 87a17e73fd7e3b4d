#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system/json.h"

namespace bm::agent {

// One account of an engine: its configuration folder, empty for the user's own one.
struct Account {
  std::string id;
  std::string dir;
  Json extra = Json::object();  // keys of a newer version, written back as they were
  bool operator==(const Account&) const = default;
};

using TimeMap = std::map<std::string, double>;  // account id -> Unix seconds

// An engine's accounts in the user's order of preference, the one in use, which are
// signed in and until when an account (or one model on it) has no usage left:
// `<engine>-accounts.json` in the data folder.
struct State {
  std::vector<Account> accounts;
  std::string active;
  TimeMap spent;
  std::vector<std::string> signed_in;
  std::optional<double> active_since;
  std::optional<TimeMap> spent_at;
  std::optional<TimeMap> read_cleared_at;
  std::optional<TimeMap> read_disputed;
  std::optional<std::map<std::string, TimeMap>> model_spent;  // account -> model family -> until
  Json extra = Json::object();  // keys of a newer version, written back as they were
  bool operator==(const State&) const = default;
};

// The handle every account operation takes; built by `account_dir_env`.
struct EngineAccounts {
  std::string engine;
  std::filesystem::path data_dir;
  std::string_view home_env;  // the engine's configuration-folder variable
};

// The user's own account alone, signed in and in use.
State default_account_state();

// Never fails: a missing file gives the default state silently, an invalid one with a
// log line. The list always holds the user's own account. Takes no lock.
State read_account_state(const EngineAccounts& handle);
// The sentence naming the state file when it is there but does not read; such a file is
// never replaced by a default.
std::optional<std::string> damaged_account_state(const EngineAccounts& handle);
// Saves the state and refreshes the marker file; failures are logged only.
void write_account_state(const EngineAccounts& handle, const State& state);
// The process-wide mutex of an engine, around every read-change-write of its state.
std::mutex& account_file_lock(std::string_view engine);
std::filesystem::path account_state_path(const EngineAccounts& handle);
// `<engine>-account`: the folder of the active account, for readers that do not parse
// the state.
std::filesystem::path account_marker_path(const EngineAccounts& handle);
// Every object's keys in ascending byte order, at every depth.
Json sort_json_keys(const Json& value);
Json account_state_json(const State& state);

// One read-change-write cycle under the engine's lock; writes only when the change
// changed something, and never over a file that does not read.
void change_account_state(const EngineAccounts& handle, const std::function<void(State&)>& change);

// The state operations. An account is spent at `now` when its `spent` time is later.
Account active_account(const State& state);
std::pair<bool, double> account_spent_now(const State& state, std::string_view id, double now);
bool model_spent_now(const State& state, std::string_view id, std::string_view model, double now);
bool is_signed_in(const State& state, std::string_view id);
bool is_listed(const State& state, std::string_view id);
std::optional<std::string> next_usable_account(const State& state, double now);
std::optional<std::string> account_for_model(const State& state, std::string_view model, std::string_view preferred,
                                             double now);
std::optional<double> all_signed_in_spent(const State& state, double now);
void mark_account_spent(State& state, std::string_view id, double until, double now);
bool read_may_clear(const State& state, std::string_view id, std::optional<double> read_at, double now);
void drop_expired_marks(State& state, double now);
bool add_signed_in(State& state, std::string_view id);
void clear_model_marks(State& state, std::string_view id);
// Removes the account from an optional map; the map becomes absent when left empty.
void erase_account_entry(std::optional<TimeMap>& map, std::string_view id);

}  // namespace bm::agent
