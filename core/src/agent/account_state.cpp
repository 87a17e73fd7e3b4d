/*
 * Keeps each engine's account list and limit marks in a JSON file and answers questions about
 * them. A change goes through change_account_state, which takes the engine's lock, refuses a
 * damaged file, reads the state, runs the caller's function and writes only if the state differs.
 * The queries and mark helpers work on a State in memory and take no lock, so code that changes
 * the stored state calls them inside that function. A mark is a time and holds while that time is
 * later than now. Keys the parser does not know are carried through to the next save.
 */
#include "agent/account_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <expected>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include "agent/state_file.h"
#include "system/json_writer.h"
#include "system/korean_particles.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"

namespace bm::agent {
namespace {

constexpr std::string_view kTag = "accounts";

// The top-level keys handled by name. A key missing from this list is kept in State::extra, and
// repeats of it do not make the file damaged, so a new field has to be added here as well as to
// the parser and the writer.
constexpr std::array<std::string_view, 9> kKeys = {"accounts",      "active",       "spent",
                                                   "signedIn",      "activeSince",  "spentAt",
                                                   "readClearedAt", "readDisputed", "modelSpent"};

using Parse = std::expected<void, std::string>;

std::string type_error(std::string_view key, std::string_view expected) {
  return fmt::format("invalid type for `{}`: expected {}", key, expected);
}

// One value that is not a number rejects the whole map; no partial map is returned.
[[nodiscard]] std::expected<TimeMap, std::string> time_map(const Json& value, std::string_view key) {
  if (!value.is_object()) return std::unexpected(type_error(key, "a map"));
  TimeMap out;
  for (const auto& [id, time] : value.items()) {
    if (!time.is_number()) return std::unexpected(type_error(key, "numbers"));
    out[id] = time.get<double>();
  }
  return out;
}

// Three results are kept apart: an error for a wrong type, an empty optional for a key that is
// absent or null, and a map otherwise.
[[nodiscard]] std::expected<std::optional<TimeMap>, std::string> optional_time_map(const Json& object, std::string_view key) {
  auto it = object.find(std::string(key));
  if (it == object.end() || it->is_null()) return std::optional<TimeMap>{};
  auto map = time_map(*it, key);
  if (!map) return std::unexpected(map.error());
  return std::optional<TimeMap>{std::move(*map)};
}

// Accepts the text as a whole or not at all. damaged_account_state uses the same parser, so a
// stricter rule here also stops saving to files that break it.
[[nodiscard]] std::expected<State, std::string> parse_state(std::string_view text) {
  std::vector<JsonDuplicateKey> duplicates;
  auto parsed = parse_json(text, &duplicates);
  if (!parsed) return std::unexpected(parsed.error());
  for (const auto& duplicate : duplicates) {
    // A repeat at the top level is judged by its own key, a nested one by the outermost key around
    // it. A repeated id inside "spent" therefore rejects the file, while a repeat inside an
    // unknown key is tolerated.
    std::string_view top = duplicate.path.empty() ? std::string_view(duplicate.key) : duplicate.path.front();
    if (std::find(kKeys.begin(), kKeys.end(), top) != kKeys.end())
      return std::unexpected(fmt::format("duplicate field `{}`", duplicate.key));
  }
  const Json& object = *parsed;
  if (!object.is_object()) return std::unexpected("expected a JSON object");
  // This check must come before the lookups below: operator[] on a const object cannot insert a
  // missing key and requires it to exist.
  for (std::string_view required : {"accounts", "active", "spent", "signedIn"})
    if (!object.contains(std::string(required))) return std::unexpected(fmt::format("missing field `{}`", required));

  State state;
  const Json& accounts = object["accounts"];
  if (!accounts.is_array()) return std::unexpected(type_error("accounts", "a list"));
  for (const auto& entry : accounts) {
    if (!entry.is_object()) return std::unexpected(type_error("accounts", "objects"));
    auto id = entry.find("id");
    auto dir = entry.find("dir");
    if (id == entry.end()) return std::unexpected("missing field `id`");
    if (dir == entry.end()) return std::unexpected("missing field `dir`");
    if (!id->is_string() || !dir->is_string()) return std::unexpected(type_error("accounts", "text id and dir"));
    Account account{id->get<std::string>(), dir->get<std::string>()};
    // Other fields of an account travel in extra, and account_state_json writes them back.
    for (const auto& [key, value] : entry.items())
      if (key != "id" && key != "dir") account.extra[key] = value;
    state.accounts.push_back(std::move(account));
  }
  if (!object["active"].is_string()) return std::unexpected(type_error("active", "text"));
  state.active = object["active"].get<std::string>();
  auto spent = time_map(object["spent"], "spent");
  if (!spent) return std::unexpected(spent.error());
  state.spent = std::move(*spent);
  const Json& signed_in = object["signedIn"];
  if (!signed_in.is_array()) return std::unexpected(type_error("signedIn", "a list"));
  for (const auto& id : signed_in) {
    if (!id.is_string()) return std::unexpected(type_error("signedIn", "text"));
    state.signed_in.push_back(id.get<std::string>());
  }
  if (auto it = object.find("activeSince"); it != object.end() && !it->is_null()) {
    if (!it->is_number()) return std::unexpected(type_error("activeSince", "a number"));
    state.active_since = it->get<double>();
  }
  // These three share one form, so a pointer to each member lets a single loop fill them.
  for (auto [key, field] : {std::pair{"spentAt", &state.spent_at}, std::pair{"readClearedAt", &state.read_cleared_at},
                            std::pair{"readDisputed", &state.read_disputed}}) {
    auto map = optional_time_map(object, key);
    if (!map) return std::unexpected(map.error());
    *field = std::move(*map);
  }
  for (const auto& [key, value] : object.items())
    if (std::find(kKeys.begin(), kKeys.end(), key) == kKeys.end()) state.extra[key] = value;
  // Has one level more than the other maps: account id, then model family, then the time its mark
  // ends.
  if (auto it = object.find("modelSpent"); it != object.end() && !it->is_null()) {
    if (!it->is_object()) return std::unexpected(type_error("modelSpent", "a map"));
    std::map<std::string, TimeMap> models;
    for (const auto& [id, entry] : it->items()) {
      auto map = time_map(entry, "modelSpent");
      if (!map) return std::unexpected(map.error());
      models[id] = std::move(*map);
    }
    state.model_spent = std::move(models);
  }
  return state;
}

Json time_map_json(const TimeMap& map) {
  Json out = Json::object();
  for (const auto& [id, time] : map) out[id] = time;
  return out;
}

// An emptied map becomes an empty optional, so the key disappears from the saved file and two
// states without marks compare equal.
void erase_from(std::optional<TimeMap>& map, std::string_view id) {
  if (!map) return;
  map->erase(std::string(id));
  if (map->empty()) map.reset();
}

}  // namespace

// The user's own account alone, signed in and active. The empty dir is what identifies it as the
// tool's own folder.
State default_account_state() {
  State state;
  state.accounts.push_back({"default", ""});
  state.active = "default";
  state.signed_in.push_back("default");
  return state;
}

// For the engine "codex" this is codex-accounts.json in the data folder, and the marker beside it
// is codex-account.
std::filesystem::path account_state_path(const EngineAccounts& handle) {
  return handle.data_dir / (handle.engine + "-accounts.json");
}

std::filesystem::path account_marker_path(const EngineAccounts& handle) {
  return handle.data_dir / (handle.engine + "-account");
}

// Gives a usable state in every case: no readable file or a damaged one yields the default state.
// A caller that means to save must check for damage first, as change_account_state does.
State read_account_state(const EngineAccounts& handle) {
  auto path = account_state_path(handle);
  auto text = read_text_file(path);
  if (!text) return default_account_state();
  auto state = parse_state(*text);
  if (!state) {
    system::log_line(kTag, fmt::format("could not read {}: {}, starting from the user's own {} account alone",
                                       system::display_path(path), state.error(), handle.engine));
    return default_account_state();
  }
  // Ensures that the user's own account, the one with an empty dir, is in the list. It is added
  // before change_account_state takes its copy for comparison, so this addition alone causes no
  // write.
  if (std::none_of(state->accounts.begin(), state->accounts.end(), [](const Account& a) { return a.dir.empty(); }))
    state->accounts.insert(state->accounts.begin(), Account{"default", ""});
  return std::move(*state);
}

// Builds a copy with the keys of each object in byte order at every depth; arrays keep their
// order, as the account list depends on it. Equal states thus give equal text whatever order the
// fields were set in.
Json sort_json_keys(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& element : value) out.push_back(sort_json_keys(element));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<std::string> keys;
  for (const auto& [key, _] : value.items()) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  Json out = Json::object();
  for (const auto& key : keys) out[key] = sort_json_keys(value.at(key));
  return out;
}

// No value means that the file parses or could not be read at all. A missing file is thus not
// damage, and the first change can create it.
std::optional<std::string> damaged_account_state(const EngineAccounts& handle) {
  auto path = account_state_path(handle);
  auto text = read_text_file(path);
  if (!text || parse_state(*text)) return std::nullopt;
  return system::ui_is_korean()
             ? system::fix_korean_particles(
                   fmt::format("{}을(를) 계정 목록으로 읽을 수 없어 그대로 둡니다.", system::display_path(path)))
             : fmt::format("{} does not read as an account list, so it is left as it is.", system::display_path(path));
}

Json account_state_json(const State& state) {
  // Starts from the unknown fields and sets the known ones over them, so a known key wins if both
  // hold it. Accounts follow the same order below.
  Json object = state.extra.is_object() ? state.extra : Json::object();
  Json accounts = Json::array();
  for (const auto& account : state.accounts) {
    Json entry = account.extra.is_object() ? account.extra : Json::object();
    entry["id"] = account.id;
    entry["dir"] = account.dir;
    accounts.push_back(std::move(entry));
  }
  object["accounts"] = std::move(accounts);
  object["active"] = state.active;
  object["spent"] = time_map_json(state.spent);
  object["signedIn"] = state.signed_in;
  // Optional fields without a value are left out rather than written as null; the parser reads
  // both the same way.
  if (state.active_since) object["activeSince"] = *state.active_since;
  if (state.spent_at) object["spentAt"] = time_map_json(*state.spent_at);
  if (state.read_cleared_at) object["readClearedAt"] = time_map_json(*state.read_cleared_at);
  if (state.read_disputed) object["readDisputed"] = time_map_json(*state.read_disputed);
  if (state.model_spent) {
    Json models = Json::object();
    for (const auto& [id, map] : *state.model_spent) models[id] = time_map_json(map);
    object["modelSpent"] = std::move(models);
  }
  return sort_json_keys(object);
}

// Writes the state first and the marker after it. If the state cannot be saved the marker stays as
// it was, so it does not name a folder that the saved state has not chosen.
void write_account_state(const EngineAccounts& handle, const State& state) {
  auto path = account_state_path(handle);
  auto fail = [&](const std::string& error) {
    system::log_line(kTag, fmt::format("could not save {}: {}", system::display_path(path), error));
  };
  if (auto written =
          replace_state_file(path, system::json_text(account_state_json(state), system::JsonLayout::indented));
      !written)
    return fail(written.error());
  // active_account returns a copy, and binding a reference to its member keeps that copy alive
  // until the end of this function.
  const std::string& dir = active_account(state).dir;
  auto marker = account_marker_path(handle);
  // The marker holds only the active account's folder, empty for the user's own account, and is
  // rewritten only when that text changes.
  if (auto current = read_text_file(marker); current && *current == dir) return;
  std::ofstream out(marker, std::ios::binary | std::ios::trunc);
  out << dir;
  // Flushed before the test, since buffered output would otherwise report a failed write only when
  // the stream closes.
  out.flush();
  if (!out) fail("the marker file " + system::display_path(marker) + " could not be written");
}

// Hands out one mutex per engine, created on first use. table_lock covers only the lookup, so
// engines do not wait for each other's file work. Entries are not removed, which keeps the
// returned reference valid. The lock works within this process only.
std::mutex& account_file_lock(std::string_view engine) {
  static std::mutex table_lock;
  static std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> table;
  std::lock_guard guard(table_lock);
  auto it = table.find(engine);
  if (it == table.end()) it = table.emplace(std::string(engine), std::make_unique<std::mutex>()).first;
  return *it->second;
}

// The function runs with the engine's lock held, and std::mutex is not recursive: calling
// change_account_state for the same engine from inside it would deadlock. On a damaged file it is
// not called at all.
void change_account_state(const EngineAccounts& handle, const std::function<void(State&)>& change) {
  std::lock_guard guard(account_file_lock(handle.engine));
  // Has to come before the read, because read_account_state turns a damaged file into the default
  // state, and saving that would overwrite the user's account list.
  if (auto damaged = damaged_account_state(handle)) {
    system::log_line(kTag, fmt::format("could not save {}: {}", system::display_path(account_state_path(handle)),
                                       "it does not read, so it is left as it is"));
    return;
  }
  State state = read_account_state(handle);
  const State before = state;
  change(state);
  if (state != before) write_account_state(handle, state);
}

// If the active id is no longer listed, the first account stands in; only an empty list gives the
// built-in default.
Account active_account(const State& state) {
  for (const auto& account : state.accounts)
    if (account.id == state.active) return account;
  if (!state.accounts.empty()) return state.accounts.front();
  return {"default", ""};
}

// The second value is the stored time even when it has passed, and 0 without a mark. A mark that
// ends exactly at now no longer counts.
std::pair<bool, double> account_spent_now(const State& state, std::string_view id, double now) {
  auto it = state.spent.find(std::string(id));
  if (it == state.spent.end()) return {false, 0};
  return {it->second > now, it->second};
}

bool model_spent_now(const State& state, std::string_view id, std::string_view model, double now) {
  if (!state.model_spent) return false;
  auto account = state.model_spent->find(std::string(id));
  if (account == state.model_spent->end() || account->second.empty()) return false;
  auto entry = account->second.find(std::string(model));
  return entry != account->second.end() && entry->second > now;
}

bool is_signed_in(const State& state, std::string_view id) {
  return std::find(state.signed_in.begin(), state.signed_in.end(), id) != state.signed_in.end();
}

bool is_listed(const State& state, std::string_view id) {
  return std::any_of(state.accounts.begin(), state.accounts.end(), [&](const Account& a) { return a.id == id; });
}

// The active account wins over list order. With A, B, C listed, C active and A spent, the result
// is C; once C is spent too, it is B. No value means that no listed account is both signed in and
// free.
std::optional<std::string> next_usable_account(const State& state, double now) {
  std::optional<std::string> first;
  for (const auto& account : state.accounts) {
    if (!is_signed_in(state, account.id) || account_spent_now(state, account.id, now).first) continue;
    if (account.id == state.active) return account.id;
    if (!first) first = account.id;
  }
  return first;
}

// The preferred id is tried first without checking that it is listed, so callers test the result
// with is_listed. The others follow in list order.
std::optional<std::string> account_for_model(const State& state, std::string_view model, std::string_view preferred,
                                             double now) {
  auto fits = [&](std::string_view id) {
    return is_signed_in(state, id) && !account_spent_now(state, id, now).first &&
           !model_spent_now(state, id, model, now);
  };
  if (fits(preferred)) return std::string(preferred);
  for (const auto& account : state.accounts)
    if (fits(account.id)) return account.id;
  return std::nullopt;
}

std::optional<double> all_signed_in_spent(const State& state, double now) {
  std::optional<double> earliest;
  for (const auto& account : state.accounts) {
    if (!is_signed_in(state, account.id)) continue;
    auto [spent, until] = account_spent_now(state, account.id, now);
    // One free account settles it, so no value means either that or that no listed account is
    // signed in. With marks until 500 and 900 at time 100, the result is 500.
    if (!spent) return std::nullopt;
    earliest = earliest ? std::min(*earliest, until) : until;
  }
  return earliest;
}

// The end time only moves later: an old mark until 5000 survives a new one until 4000. The record
// time in spent_at still becomes now, so a reading must be newer than this latest report to clear
// it.
void mark_account_spent(State& state, std::string_view id, double until, double now) {
  std::string key(id);
  auto it = state.spent.find(key);
  double old = it == state.spent.end() ? 0 : it->second;
  state.spent[key] = std::max(old, until);
  if (!state.spent_at) state.spent_at.emplace();
  (*state.spent_at)[key] = now;
}

bool read_may_clear(const State& state, std::string_view id, std::optional<double> read_at, double now) {
  if (!read_at || *read_at > now) return false;
  auto entry = [&](const std::optional<TimeMap>& map) {
    if (!map) return 0.0;
    auto it = map->find(std::string(id));
    return it == map->end() ? 0.0 : it->second;
  };
  // A missing entry counts as 0 and blocks nothing. With a mark recorded at 1000, a reading from
  // 1000 is refused and one from 1001 passes, unless a dispute until 5200 is on record and now is
  // earlier than that.
  return *read_at > entry(state.spent_at) && now >= entry(state.read_disputed);
}

void drop_expired_marks(State& state, double now) {
  // The account marks go first, because the next step keeps a record time only where its mark
  // still exists.
  std::erase_if(state.spent, [&](const auto& entry) { return !(entry.second > now); });
  if (state.spent_at) {
    if (state.spent.empty())
      state.spent_at->clear();
    else
      std::erase_if(*state.spent_at, [&](const auto& entry) { return !state.spent.contains(entry.first); });
  }
  if (state.read_disputed) std::erase_if(*state.read_disputed, [&](const auto& e) { return !(e.second > now); });
  // The same 1800 seconds as in account_steps, after which a clearing can no longer start a
  // dispute, so the two values must change together.
  if (state.read_cleared_at)
    std::erase_if(*state.read_cleared_at, [&](const auto& e) { return now - e.second >= 1800; });
  if (state.model_spent) {
    for (auto& [id, models] : *state.model_spent)
      std::erase_if(models, [&](const auto& e) { return !(e.second > now); });
    // Runs after the expired models are gone, since that may leave an account with none.
    std::erase_if(*state.model_spent, [](const auto& e) { return e.second.empty(); });
    if (state.model_spent->empty()) state.model_spent.reset();
  }
  // Maps left empty become empty optionals, the form the other helpers leave behind, so the
  // comparison in change_account_state sees no difference between none and empty.
  for (auto* map : {&state.spent_at, &state.read_disputed, &state.read_cleared_at})
    if (*map && (*map)->empty()) map->reset();
}

// Adds an id once and reports whether it was new, which callers use to log the first sighting.
bool add_signed_in(State& state, std::string_view id) {
  if (is_signed_in(state, id)) return false;
  state.signed_in.emplace_back(id);
  return true;
}

void clear_model_marks(State& state, std::string_view id) {
  if (!state.model_spent) return;
  state.model_spent->erase(std::string(id));
  if (state.model_spent->empty()) state.model_spent.reset();
}

void erase_account_entry(std::optional<TimeMap>& map, std::string_view id) { erase_from(map, id); }

}  // namespace bm::agent
