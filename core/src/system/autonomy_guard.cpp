/*
 * Stores the autonomy guard's pause state and change records as JSON in the data folder, and reads
 * them back under strict checks. Text becomes a persisted state only if its known fields have the
 * right types and the required ones are present; unknown fields are carried along and written out
 * again, so a load and save does not drop them. Saving builds the full text, skips the write when
 * nothing changed, and otherwise renames a temporary over the old file. Errors travel as strings
 * up to the caller.
 */
#include "system/autonomy_guard.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::system {
namespace fs = std::filesystem;
namespace {

using Parsed = std::expected<void, std::string>;

std::string fault(std::string_view where, std::string_view what) { return fmt::format("{}: {}", where, what); }

// Like the two helpers below, it assigns only after the type check, so a failure leaves the target
// as it was, and the error names the key.
Parsed want_bool(const Json& value, std::string_view key, bool& out) {
  if (!value.is_boolean()) return std::unexpected(fault(key, "not a boolean"));
  out = value.get<bool>();
  return {};
}
Parsed want_string(const Json& value, std::string_view key, std::string& out) {
  if (!value.is_string()) return std::unexpected(fault(key, "not a string"));
  out = value.get<std::string>();
  return {};
}
Parsed want_u64(const Json& value, std::string_view key, std::uint64_t& out) {
  // A negative number or a fraction is refused here rather than converted, since get would turn -1
  // into a huge value.
  if (!value.is_number_unsigned()) return std::unexpected(fault(key, "not an unsigned integer"));
  out = value.get<std::uint64_t>();
  return {};
}

std::expected<AutonomyChangeRecord, std::string> change_from(const Json& value) {
  if (!value.is_object()) return std::unexpected("changes: an element is not an object");
  AutonomyChangeRecord record;
  // One flag per required field, in the same order as kRequired below; a field added to one must
  // be added to the other at the same index.
  bool seen[9] = {};
  for (const auto& [key, item] : value.items()) {
    Parsed ok;
    // The comma sets the flag even when the type is wrong, which does no harm because the ok check
    // at the end of the loop returns the error first.
    if (key == "changeId") ok = want_string(item, key, record.change_id), seen[0] = true;
    else if (key == "timestamp") ok = want_u64(item, key, record.timestamp), seen[1] = true;
    else if (key == "subsystem") ok = want_string(item, key, record.subsystem), seen[2] = true;
    else if (key == "action") ok = want_string(item, key, record.action), seen[3] = true;
    else if (key == "summary") ok = want_string(item, key, record.summary), seen[4] = true;
    else if (key == "beforeState") record.before_state = item, seen[5] = true;
    else if (key == "afterState") record.after_state = item, seen[6] = true;
    else if (key == "isolated") ok = want_bool(item, key, record.isolated), seen[7] = true;
    else if (key == "rolledBack") ok = want_bool(item, key, record.rolled_back), seen[8] = true;
    else if (key == "rolledBackAt") {
      // Optional, so it has no flag. On a wrong type the zero is stored too, but the whole record
      // is then dropped.
      std::uint64_t at = 0;
      ok = want_u64(item, key, at);
      record.rolled_back_at = at;
    } else {
      // Unknown keys are kept instead of refused, so to_json can write them back.
      record.extra.set(key, item);
    }
    if (!ok) return std::unexpected(ok.error());
  }
  static constexpr const char* kRequired[] = {"changeId", "timestamp", "subsystem", "action",    "summary",
                                              "beforeState", "afterState", "isolated", "rolledBack"};
  for (std::size_t i = 0; i < 9; ++i)
    if (!seen[i]) return std::unexpected(fmt::format("a change record has no \"{}\"", kRequired[i]));
  return record;
}

}  // namespace

fs::path guard_state_path(const fs::path& data) { return data / "autonomy" / "guard.json"; }

std::expected<PersistedGuardState, std::string> parse_guard_state(std::string_view text) {
  if (!is_valid_utf8(text)) return std::unexpected("the text is not UTF-8");
  // The parser reports repeated keys through this list. They are refused because otherwise one of
  // two conflicting values, say for "paused", would win unnoticed.
  std::vector<JsonDuplicateKey> duplicates;
  auto parsed = parse_json(text, &duplicates);
  if (!parsed) return std::unexpected(parsed.error());
  if (!duplicates.empty()) return std::unexpected(fmt::format("\"{}\" is given twice", duplicates.front().key));
  if (!parsed->is_object()) return std::unexpected("the text is not a JSON object");
  PersistedGuardState state;
  bool have_paused = false;
  for (const auto& [key, item] : parsed->items()) {
    if (key == "paused") {
      if (auto ok = want_bool(item, key, state.paused); !ok) return std::unexpected(ok.error());
      have_paused = true;
    } else if (key == "pauseReason") {
      // Null means the same as no reason, and the next save leaves the key out.
      if (item.is_null()) continue;
      std::string reason;
      if (auto ok = want_string(item, key, reason); !ok) return std::unexpected(ok.error());
      state.pause_reason = std::move(reason);
    } else if (key == "changes") {
      if (!item.is_array()) return std::unexpected("changes: not an array");
      for (const Json& element : item) {
        auto change = change_from(element);
        // One bad record rejects the whole text, so a caller never works with a partial list of
        // changes.
        if (!change) return std::unexpected(change.error());
        state.changes.push_back(std::move(*change));
      }
    } else {
      state.extra.set(key, item);
    }
  }
  // This is the only required key: {} is an error, while {"paused":false} is a full state with no
  // changes.
  if (!have_paused) return std::unexpected("there is no \"paused\"");
  return state;
}

std::expected<PersistedGuardState, std::string> read_guard_state(const fs::path& data) {
  const fs::path path = guard_state_path(data);
  std::error_code ec;
  // The link itself is examined, so a dangling link does not count as a missing file but goes on
  // to the read, whose failure is reported. Only a truly absent file gives the default state.
  auto kind = fs::symlink_status(path, ec).type();
  if (kind == fs::file_type::not_found) return PersistedGuardState{};
  auto text = posix::read_file(path);
  if (!text) return std::unexpected(fmt::format("The autonomy guard file {} could not be read: {}.", path.string(),
                                                text.error().text()));
  auto state = parse_guard_state(*text);
  if (!state)
    return std::unexpected(fmt::format("The autonomy guard file {} is damaged: {}.", path.string(), state.error()));
  return state;
}

PersistedGuardState load_guard_state(const fs::path& data) {
  auto state = read_guard_state(data);
  if (state) return std::move(*state);
  // The message serves as the key as well as the text, so a different fault is logged in its own
  // right. Callers that must tell a damaged file from an absent one need read_guard_state.
  log_once("autonomy", state.error(), state.error());
  return {};
}

Json to_json(const AutonomyChangeRecord& record) {
  Json out = Json::object();
  out["changeId"] = record.change_id;
  out["timestamp"] = record.timestamp;
  out["subsystem"] = record.subsystem;
  out["action"] = record.action;
  out["summary"] = record.summary;
  out["beforeState"] = record.before_state;
  out["afterState"] = record.after_state;
  out["isolated"] = record.isolated;
  out["rolledBack"] = record.rolled_back;
  if (record.rolled_back_at) out["rolledBackAt"] = *record.rolled_back_at;
  // Extras go last, so one bearing a known name would replace that field's value. Parsing never
  // produces such an extra, and code that fills them by hand must not either.
  for (const auto& [key, value] : record.extra) out[key] = value;
  return out;
}

std::string guard_state_text(const PersistedGuardState& state) {
  Json out = Json::object();
  out["paused"] = state.paused;
  // Left out when unset, which parse_guard_state reads back as no reason.
  if (state.pause_reason) out["pauseReason"] = *state.pause_reason;
  out["changes"] = Json::array();
  for (const auto& change : state.changes) out["changes"].push_back(to_json(change));
  for (const auto& [key, value] : state.extra) out[key] = value;
  return out.dump(2);
}

std::expected<void, std::string> save_guard_state(const fs::path& data, const PersistedGuardState& state) {
  const fs::path path = guard_state_path(data);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected("create autonomy dir: " + ec.message());
  std::string text;
  // Dumping JSON can throw, for instance on a string that is not valid UTF-8. It is turned into an
  // error here, before the file is touched.
  try {
    text = guard_state_text(state);
  } catch (const std::exception& error) {
    return std::unexpected(std::string("serialize guard: ") + error.what());
  }
  // An unchanged state leaves the file as it is, byte for byte and with its time.
  if (auto held = posix::read_file(path); held && *held == text) return {};
  fs::path temporary = path;
  // Gives guard.json.tmp beside guard.json, so the rename below stays within one folder.
  temporary.replace_extension("json.tmp");
  {
    // The block closes the stream before the rename, so the file is complete when it takes the
    // final name.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(std::string("write guard tmp: ") + std::strerror(errno));
    out << text;
    // Stream output is buffered, so a full disk may show only now; without the flush the check
    // below could pass too early.
    out.flush();
    if (!out) return std::unexpected(std::string("write guard tmp: ") + std::strerror(errno));
  }
  fs::rename(temporary, path, ec);
  if (ec) return std::unexpected("replace guard state: " + ec.message());
  return {};
}

AutonomyGuard guard_defaults() { return AutonomyGuard{}; }

AutonomyGuard guard_from_state(const PersistedGuardState& state) {
  // Starts from the defaults because a persisted state covers just these four fields; whatever
  // else the guard holds is not restored from disk.
  AutonomyGuard guard = guard_defaults();
  guard.paused = state.paused;
  guard.pause_reason = state.pause_reason;
  guard.changes = state.changes;
  guard.extra = state.extra;
  return guard;
}

std::string guard_error_text(const GuardError& error) {
  switch (error.kind) {
    case GuardErrorKind::ChangeNotFound:
      return fmt::format("change record '{}' not found", error.change_id);
    case GuardErrorKind::AlreadyRolledBack:
      return fmt::format("change record '{}' already rolled back", error.change_id);
  }
  // Reached only for a kind outside the cases above. Having no default label lets the compiler
  // warn when a new kind is not handled.
  return {};
}

}  // namespace bm::system
