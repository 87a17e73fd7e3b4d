/*
 * Keeps receipts of external actions in a JSON file, so a caller can ask before acting whether the
 * action under a key was already done. begin_external_action stores a pending receipt before it
 * answers go-ahead, and record_action_succeeded or record_action_failed settles it afterwards; a
 * receipt still pending makes the next begin answer reconcile instead of running the action again.
 * These three read, change and rewrite the whole file under one process-wide mutex. A receipt that
 * does not parse fails the whole read, and then nothing is written.
 */
#include "reliability/action_ledger.h"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <mutex>
#include <optional>

#include "system/atomic_file.h"
#include "system/json.h"
#include "system/log.h"
#include "system/posix.h"

namespace bm::reliability {
namespace fs = std::filesystem;
namespace {

// The order matters: a receipt given as a list is matched to these names by position, so its fifth
// value is read as `attempt`.
constexpr std::array<std::string_view, 9> kReceiptKeys = {
    "action_id", "kind", "project", "state", "attempt", "agent", "result_summary", "provider_ref", "updated_at"};

// Allocated once and not freed, so it stays usable while other statics are destroyed at exit. The
// mutex is not recursive: the plain read and write functions do not take it, which lets the begin
// and record functions call them while holding it.
std::mutex& ledger_lock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// Searches through action_state_text, so the spellings live in one place. A new state must also be
// added to this list, or stored receipts carrying it are refused.
std::optional<ActionState> state_of(std::string_view text) {
  for (ActionState s : {ActionState::pending, ActionState::ambiguous, ActionState::succeeded, ActionState::failed})
    if (action_state_text(s) == text) return s;
  return std::nullopt;
}

std::expected<std::uint64_t, std::string> unsigned_of(const Json& v, std::string_view key, std::uint64_t max) {
  // The sign is checked before the conversion, which would otherwise turn -1 into
  // 18446744073709551615. A fraction, or a number in quotes, is refused too.
  if (!v.is_number_integer() || (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() < 0))
    return std::unexpected(fmt::format("`{}`: expected a whole number from 0 to {}", key, max));
  std::uint64_t n = v.get<std::uint64_t>();
  if (n > max) return std::unexpected(fmt::format("`{}`: {} is out of range", key, n));
  return n;
}

// The two layers differ: an outer error means the wrong type, while an empty inner value means an
// explicit null.
std::expected<std::optional<std::string>, std::string> optional_text(const Json& v, std::string_view key) {
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return std::unexpected(fmt::format("`{}`: expected a string or null", key));
  return std::optional<std::string>(v.get<std::string>());
}

// Both accepted shapes, list and object, are first brought into object form, so the checks below
// are written once. Unknown fields of an object are ignored.
std::expected<ActionReceipt, std::string> receipt_of(const Json& value) {
  Json record = Json::object();
  if (value.is_array()) {
    if (value.size() != kReceiptKeys.size())
      return std::unexpected(fmt::format("a receipt given as a list needs {} values", kReceiptKeys.size()));
    for (std::size_t k = 0; k < kReceiptKeys.size(); ++k) record[std::string(kReceiptKeys[k])] = value[k];
  } else if (value.is_object()) {
    record = value;
  } else {
    return std::unexpected(std::string("a receipt is not an object"));
  }
  ActionReceipt r;
  // `result_summary` and `provider_ref` are left out because they may be missing. A list always
  // has every key, so a null in it is caught by the type checks instead.
  for (std::string_view key : {"action_id", "kind", "project", "state", "attempt", "agent", "updated_at"})
    if (!record.contains(key)) return std::unexpected(fmt::format("missing field `{}`", key));
  for (std::string_view key : {"action_id", "kind", "project", "state", "agent"})
    if (!record[std::string(key)].is_string()) return std::unexpected(fmt::format("`{}`: expected a string", key));
  r.action_id = record["action_id"].get<std::string>();
  r.kind = record["kind"].get<std::string>();
  r.project = record["project"].get<std::string>();
  r.agent = record["agent"].get<std::string>();
  auto state = state_of(record["state"].get<std::string>());
  if (!state) return std::unexpected(fmt::format("`state`: unknown value {}", record["state"].dump()));
  r.state = *state;
  auto attempt = unsigned_of(record["attempt"], "attempt", std::numeric_limits<std::uint32_t>::max());
  if (!attempt) return std::unexpected(attempt.error());
  // The narrowing loses nothing, since unsigned_of has already bounded the value to 32 bits.
  r.attempt = static_cast<std::uint32_t>(*attempt);
  auto updated = unsigned_of(record["updated_at"], "updated_at", std::numeric_limits<std::uint64_t>::max());
  if (!updated) return std::unexpected(updated.error());
  r.updated_at = *updated;
  for (auto [key, field] :
       {std::pair{"result_summary", &r.result_summary}, std::pair{"provider_ref", &r.provider_ref}}) {
    // A missing key leaves the field empty, the same result as null.
    if (!record.contains(key)) continue;
    auto text = optional_text(record[key], key);
    if (!text) return std::unexpected(text.error());
    *field = std::move(*text);
  }
  return r;
}

std::expected<LedgerFile, std::string> ledger_of(std::string_view text) {
  std::vector<JsonDuplicateKey> duplicates;
  auto parsed = parse_json(text, &duplicates);
  if (!parsed) return std::unexpected(parsed.error());
  // Any other repeated field, such as two `state` values in one receipt, refuses the whole ledger.
  for (const auto& d : duplicates)
    // In `entries` a key given twice is a later receipt replacing an earlier one.
    if (!(d.path.size() == 1 && d.path[0] == "entries"))
      return std::unexpected(fmt::format("duplicate field `{}`", d.key));
  const Json& top = *parsed;
  if (!top.is_object()) return std::unexpected(std::string("the ledger is not an object"));
  if (!top.contains("version")) return std::unexpected(std::string("missing field `version`"));
  if (!top.contains("entries")) return std::unexpected(std::string("missing field `entries`"));
  LedgerFile ledger;
  // No particular version is demanded; the number is carried along and written back as it was
  // read.
  auto version = unsigned_of(top["version"], "version", std::numeric_limits<std::uint32_t>::max());
  if (!version) return std::unexpected(version.error());
  ledger.version = static_cast<std::uint32_t>(*version);
  if (!top["entries"].is_object()) return std::unexpected(std::string("`entries`: expected an object"));
  for (const auto& [key, value] : top["entries"].items()) {
    auto receipt = receipt_of(value);
    // One bad receipt fails the whole ledger rather than being skipped: callers write back
    // everything they read, so a skipped entry would vanish with the next write.
    if (!receipt) return std::unexpected(fmt::format("entry {}: {}", key, receipt.error()));
    ledger.entries[key] = std::move(*receipt);
  }
  return ledger;
}

Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

std::string_view action_state_text(ActionState state) {
  switch (state) {
    case ActionState::pending:
      return "pending";
    case ActionState::ambiguous:
      return "ambiguous";
    case ActionState::succeeded:
      return "succeeded";
    case ActionState::failed:
      return "failed";
  }
  // Reached only by a value outside the enumerators, since the switch returns for each of them.
  return "pending";
}

fs::path action_ledger_path(const fs::path& data) { return data / "reliability" / "external-actions.json"; }

std::expected<LedgerFile, std::string> read_action_ledger(const fs::path& path) {
  auto text = system::posix::read_file(path);
  if (!text) {
    // A file that does not exist yet counts as an empty ledger, so the first action needs no
    // setup. Other errors are passed on, because taking an unreadable file for an empty one would
    // let the next write wipe its receipts.
    if (text.error().os_error == ENOENT) return LedgerFile{};
    return std::unexpected(text.error().text());
  }
  auto ledger = ledger_of(*text);
  if (!ledger) return std::unexpected(fmt::format("corrupt action ledger {}: {}", path.string(), ledger.error()));
  return ledger;
}

// Receipts are written in object form, with absent texts as null, which receipt_of reads back as
// empty.
std::string action_ledger_text(const LedgerFile& ledger) {
  Json entries = Json::object();
  for (const auto& [key, r] : ledger.entries)
    entries[key] = Json{{"action_id", r.action_id},
                        {"kind", r.kind},
                        {"project", r.project},
                        {"state", action_state_text(r.state)},
                        {"attempt", r.attempt},
                        {"agent", r.agent},
                        {"result_summary", optional_json(r.result_summary)},
                        {"provider_ref", optional_json(r.provider_ref)},
                        {"updated_at", r.updated_at}};
  return Json{{"version", ledger.version}, {"entries", entries}}.dump(2);
}

std::expected<void, std::string> write_action_ledger(const fs::path& path, const LedgerFile& ledger) {
  std::error_code ec;
  // Creates the missing parent folders on first use; folders that already exist are not an error.
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  if (auto written = system::write_file_atomic(path, action_ledger_text(ledger)); !written)
    return std::unexpected(written.error().text());
  return {};
}

// Decides by the stored state: succeeded answers skip, pending or ambiguous answers reconcile, and
// a failed or unknown key gets a new pending receipt. Only that last case writes the file; the
// other two hand back the old receipt as it stands.
std::expected<ActionBegin, std::string> begin_external_action(const fs::path& path, std::string_view key,
                                                              std::string_view kind, std::string_view project,
                                                              std::string_view agent, std::uint64_t now) {
  std::lock_guard guard(ledger_lock());
  auto ledger = read_action_ledger(path);
  if (!ledger) return std::unexpected(ledger.error());
  const std::string k(key);
  std::uint32_t attempt = 1;
  if (auto it = ledger->entries.find(k); it != ledger->entries.end()) {
    const ActionReceipt& old = it->second;
    if (old.state == ActionState::succeeded) {
      system::log_line("reliability", "action_ledger: skip completed action " + k);
      return ActionBegin{ActionBegin::Answer::skip, old.attempt, old};
    }
    // The earlier attempt has no settled outcome, so it may or may not have taken effect. The
    // caller has to find out and record the result before the key can move on.
    if (old.state == ActionState::pending || old.state == ActionState::ambiguous) {
      system::log_line("reliability", "action_ledger: reconcile required for ambiguous action " + k);
      return ActionBegin{ActionBegin::Answer::reconcile, old.attempt, old};
    }
    // Only a failed receipt gets here. A failed attempt 2 is followed by 3, while 4294967295 stays
    // put instead of wrapping to 0.
    attempt = old.attempt == std::numeric_limits<std::uint32_t>::max() ? old.attempt : old.attempt + 1;
  }
  ActionReceipt fresh{k,       std::string(kind),  std::string(project), ActionState::pending,
                      attempt, std::string(agent), std::nullopt,         std::nullopt,
                      now};
  // Replaces the failed receipt entirely, so its error text is gone from the ledger.
  ledger->entries[k] = fresh;
  // The pending receipt must be stored before the caller acts: if the process then dies, the next
  // begin finds it and answers reconcile. When the write fails, the caller gets an error and no
  // go-ahead.
  if (auto written = write_action_ledger(path, *ledger); !written) return std::unexpected(written.error());
  return ActionBegin{ActionBegin::Answer::go_ahead, attempt, fresh};
}

// Settles the receipt so that later begins answer skip. `provider_ref` is replaced even when the
// new one is empty; the attempt number and agent stay as begin stored them.
std::expected<void, std::string> record_action_succeeded(const fs::path& path, std::string_view key,
                                                         const std::optional<std::string>& provider_ref,
                                                         std::string_view summary, std::uint64_t now) {
  std::lock_guard guard(ledger_lock());
  auto ledger = read_action_ledger(path);
  if (!ledger) return std::unexpected(ledger.error());
  auto it = ledger->entries.find(std::string(key));
  // An unknown key counts as success and leaves the file untouched, so the return value does not
  // prove that a receipt was updated.
  if (it == ledger->entries.end()) return {};
  it->second.state = ActionState::succeeded;
  it->second.provider_ref = provider_ref;
  it->second.result_summary = std::string(summary);
  it->second.updated_at = now;
  return write_action_ledger(path, *ledger);
}

// Opens the key for another try, since the next begin answers go-ahead with a higher attempt. Use
// it only when the action is known not to have taken effect; otherwise it could be done twice.
std::expected<void, std::string> record_action_failed(const fs::path& path, std::string_view key,
                                                      std::string_view error, std::uint64_t now) {
  std::lock_guard guard(ledger_lock());
  auto ledger = read_action_ledger(path);
  if (!ledger) return std::unexpected(ledger.error());
  auto it = ledger->entries.find(std::string(key));
  if (it == ledger->entries.end()) return {};
  it->second.state = ActionState::failed;
  // The error text shares the field that holds the summary of a success, so `state` tells which of
  // the two it is.
  it->second.result_summary = std::string(error);
  it->second.updated_at = now;
  return write_action_ledger(path, *ledger);
}

}  // namespace bm::reliability
