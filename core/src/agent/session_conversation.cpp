/*
 * Works out which conversation a session runs on and where its transcript lies. The entry point
 * takes the working folder and any valid id from the session's record, then hands over to one
 * lookup for each engine. Those lookups prefer what the engine's hook left in the ipc folder, then
 * the record's id, and for engines other than claude they finally search the engine's own files.
 * Searches by working folder pass over ids claimed by sibling sessions, so that two sessions in
 * one folder do not end up on the same conversation. A result may have an id without a transcript.
 */
#include "agent/session_conversation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "agent/account_state.h"
#include "agent/codex_files.h"
#include "agent/codex_session_match.h"
#include "agent/engine_labels.h"
#include "agent/session_command.h"
#include "agent/session_hooks.h"
#include "agent/session_record.h"
#include "agent/transcript_lookup.h"
#include "git/output.h"
#include "git/submodules.h"
#include "system/paths.h"
#include "system/percent.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::agent {

namespace fs = std::filesystem;
using SysTime = std::chrono::system_clock::time_point;

namespace {

// The starting folder has depth 0, so folders at depth 4 are still listed but not entered further.
constexpr int kRolloutDepth = 4;
// Bounds the climb through the parent table, so a loop among its entries cannot keep it going.
constexpr int kParentSteps = 31;

// The pointer refers into the object and holds only while that object lives unchanged. A missing
// key, a value that is no string and a non-object all give null.
const std::string* text_at(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

// The first key's value when it is there at all, else the second's.
const Json* first_present(const Json& object, const char* first, const char* second) {
  if (auto found = object.find(first); found != object.end()) return &*found;
  if (auto found = object.find(second); found != object.end()) return &*found;
  return nullptr;
}

// Takes the value first_present chose, without a second try: with "session_id" null and
// "sessionId" valid, the null is chosen and there is no id.
std::optional<std::string> valid_id(const Json* value) {
  if (!value || !value->is_string() || !is_conversation_id(value->get_ref<const std::string&>())) return std::nullopt;
  return value->get<std::string>();
}

// A hook record's transcript when it names a regular file.
std::optional<fs::path> hook_transcript(const Json& record, const char* first, const char* second) {
  const Json* value = first_present(record, first, second);
  if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) return std::nullopt;
  fs::path path(value->get<std::string>());
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  return path;
}

// An empty first path matches nothing, not even another empty one; equal text spares the path
// comparison.
bool same_working_folder(const std::string& a, const std::string& b) {
  return !a.empty() && (a == b || git::paths_match(fs::path(a), fs::path(b)));
}

std::optional<std::uint32_t> entry_pid(const Json& entry) {
  auto pid = entry.find("pid");
  if (pid == entry.end() || !pid->is_number_integer()) return std::nullopt;
  // The JSON library stores unsigned and signed integers apart, so each is range-checked in its
  // own type. 4294967296 is refused here, where a plain cast would turn it into pid 0.
  if (pid->is_number_unsigned()) {
    auto value = pid->get<std::uint64_t>();
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(value);
  }
  auto value = pid->get<std::int64_t>();
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// Unlike first_present, this falls through to the second spelling when the first is there but is
// no string.
const std::string* entry_id(const Json& entry) {
  if (const std::string* id = text_at(entry, "session_id")) return id;
  return text_at(entry, "sessionId");
}

// Whether the process is the host or one of its descendants.
bool under_host(std::uint32_t pid, std::uint32_t host, const ProcessTable& table) {
  if (pid == host) return true;
  if (table.empty()) return false;
  std::uint32_t at = pid;
  for (int step = 0; step < kParentSteps; ++step) {
    // The climb ends without a match at a pid the table lacks, at parent 0, or at a process listed
    // as its own parent. With 30 under 20 and 20 under 10, pid 30 reaches host 10 on the second
    // step.
    auto found = table.find(at);
    if (found == table.end() || found->second == 0 || found->second == at) return false;
    at = found->second;
    if (at == host) return true;
  }
  return false;
}

std::optional<fs::path> rollout_of(const fs::path& codex_dir, const std::string& id) {
  // The leading dash makes the id start at a separator in the file name: "abc" does not match a
  // name ending in "-xabc.jsonl". The list is newest first, so the newest match wins.
  std::string tail = "-" + id + ".jsonl";
  for (const auto& [time, path] : codex_rollouts(codex_dir))
    if (system::utf8_lossy(path.string()).ends_with(tail)) return path;
  return std::nullopt;
}

std::optional<SessionConversation> claude_conversation(const fs::path& ipc, const Json& record,
                                                       const std::optional<std::string>& record_id,
                                                       const std::string& directory) {
  if (auto hook = last_session_file_time(ipc)) {
    fs::path path(hook->path);
    // The file's name without its extension is the conversation id. A path whose stem is no valid
    // id falls through to the record, while an empty stem ends the lookup. The path is returned
    // without checking that the file exists.
    std::string stem = path.stem().string();
    if (stem.empty()) return std::nullopt;
    if (is_conversation_id(stem)) return SessionConversation{stem, path};
  }
  if (!record_id) return std::nullopt;
  // The session's account folder is searched first, then the default one. The id is returned even
  // when neither holds a transcript.
  auto transcript =
      claude_transcript_in(engine_folder_for_session(record, "CLAUDE_CONFIG_DIR", ".claude"), *record_id, directory);
  if (!transcript)
    transcript = claude_transcript_in(env_or_home_folder("CLAUDE_CONFIG_DIR", ".claude"), *record_id, directory);
  return SessionConversation{*record_id, transcript};
}

std::optional<SessionConversation> codex_conversation(const fs::path& folder, const fs::path& ipc, const Json& record,
                                                      const std::optional<std::string>& record_id,
                                                      const std::string& directory) {
  fs::path codex_dir = engine_folder_for_session(record, "CODEX_HOME", ".codex");
  if (auto hook = read_hook_record(ipc / "codex-session.json")) {
    if (auto id = valid_id(first_present(*hook, "session_id", "sessionId"))) {
      // The hook's path is used only while it names a regular file; otherwise the rollout is
      // looked up by the hook's id.
      if (auto transcript = hook_transcript(*hook, "transcript_path", "transcriptPath"))
        return SessionConversation{*id, transcript};
      return SessionConversation{*id, rollout_of(codex_dir, *id)};
    }
  }
  if (record_id) return SessionConversation{*record_id, rollout_of(codex_dir, *record_id)};
  if (directory.empty()) return std::nullopt;

  // Without a known id, the rollouts are offered as candidates along with the session's start
  // time, its folder and the ids other sessions hold.
  CodexSessionSearch search;
  search.cutoff = file_time_of(session_started_since(record));
  search.wanted_folder = directory;
  search.claimed = claimed_conversations(folder);
  for (auto& [time, path] : codex_rollouts(codex_dir)) search.candidates.push_back({file_time_of(time), std::move(path)});
  if (auto match = next_codex_session_match(search)) return SessionConversation{match->id, match->path};
  return std::nullopt;
}

std::optional<SessionConversation> antigravity_conversation(const fs::path& folder, const fs::path& ipc,
                                                            const Json& record,
                                                            const std::optional<std::string>& record_id,
                                                            const std::string& directory) {
  fs::path agy = engine_folder_for_session(record, "ANTIGRAVITY_APP_DATA_DIR", ".gemini/antigravity-cli");
  if (auto hook = read_hook_record(ipc / "antigravity-session.json")) {
    if (auto id = valid_id(first_present(*hook, "conversationId", "conversation_id"))) {
      if (auto transcript = hook_transcript(*hook, "transcriptPath", "transcript_path"))
        return SessionConversation{*id, transcript};
      return SessionConversation{*id, antigravity_brain_transcript(agy, *id)};
    }
  }
  if (record_id) return SessionConversation{*record_id, antigravity_brain_transcript(agy, *record_id)};

  if (directory.empty()) return std::nullopt;
  std::set<std::string> claimed = claimed_conversations(folder);
  // Seconds since 1970, to compare with the history's stamps. It is 0 when the record has no
  // usable start time, and then no line is too old.
  double limit = std::chrono::duration<double>(session_started_since(record).time_since_epoch()).count();
  auto history = system::posix::read_file(agy / "history.jsonl");
  if (!history) return std::nullopt;
  std::optional<std::string> kept;
  double kept_time = 0;
  std::string_view rest = *history;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    // On a last line without a newline, end is npos and the substring runs to the end of the text;
    // rest then becomes empty and the loop stops.
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto parsed = parse_json(line);
    if (!parsed || !parsed->is_object()) continue;
    const std::string* id = text_at(*parsed, "conversationId");
    if (!id || !is_conversation_id(*id) || claimed.contains(*id)) continue;
    const std::string* workspace = text_at(*parsed, "workspace");
    if (!workspace || !same_working_folder(*workspace, directory)) continue;
    double time = 0;
    if (auto stamp = parsed->find("timestamp"); stamp != parsed->end() && stamp->is_number())
      time = stamp->get<double>();
    // Stamps above this bound are taken as milliseconds: 1700000000000 becomes 1700000000, while
    // 1700000000 stays as it is.
    if (time > 100000000000.0) time /= 1000;
    // A line without a stamp has time 0 and is not dropped as too old, but any line with a
    // positive stamp replaces it.
    if (time > 0 && time < limit) continue;
    // The comparison is strict, so of two lines with equal times the earlier one in the file
    // stays.
    if (!kept || time > kept_time) {
      kept = *id;
      kept_time = time;
    }
  }
  if (!kept) return std::nullopt;
  return SessionConversation{*kept, antigravity_brain_transcript(agy, *kept)};
}

std::optional<std::string> grok_active_session(const fs::path& folder, const fs::path& grok_dir,
                                               const std::string& directory, const ProcessTable* given) {
  std::set<std::string> claimed = claimed_conversations(folder);
  auto text = system::posix::read_file(grok_dir / "active_sessions.json");
  if (!text) return std::nullopt;
  auto entries = parse_json(*text);
  if (!entries || !entries->is_array()) return std::nullopt;
  if (auto host = read_host_pid(folder)) {
    // The parent map is built only when the caller passed none; a caller that looks up several
    // sessions can share one table.
    ProcessTable built;
    if (!given) built = ps_parent_map();
    const ProcessTable& table = given ? *given : built;
    for (const Json& entry : *entries) {
      if (!entry.is_object()) continue;
      auto pid = entry_pid(entry);
      const std::string* id = entry_id(entry);
      if (!pid || !id) continue;
      // Descent from this session's own host ties the entry to it, so the claimed ids are not
      // consulted here.
      if (under_host(*pid, *host, table) && is_conversation_id(*id)) return *id;
    }
  }
  if (directory.empty()) return std::nullopt;
  // Second pass, by working folder. That is weaker evidence, as several sessions may share a
  // folder, so the entry's process must be alive and its id unclaimed.
  for (const Json& entry : *entries) {
    if (!entry.is_object()) continue;
    auto pid = entry_pid(entry);
    const std::string* cwd = text_at(entry, "cwd");
    const std::string* id = entry_id(entry);
    if (!pid || *pid == 0 || !cwd || !id || !pid_alive(*pid)) continue;
    if (!same_working_folder(*cwd, directory)) continue;
    if (is_conversation_id(*id) && !claimed.contains(*id)) return *id;
  }
  return std::nullopt;
}

std::optional<SessionConversation> grok_conversation(const fs::path& folder, const fs::path& ipc, const Json& record,
                                                     const std::optional<std::string>& record_id,
                                                     const std::string& directory, const ProcessTable* table) {
  fs::path grok_dir = engine_folder_for_session(record, "GROK_HOME", ".grok");
  std::optional<std::string> id;
  if (auto hook = read_hook_record(ipc / "grok-session.json"))
    id = valid_id(first_present(*hook, "sessionId", "session_id"));
  // Each source is asked only when the one before gave no valid id. Searching the sessions folder
  // comes last, once no id is known at all.
  if (!id) id = record_id;
  if (!id) id = grok_active_session(folder, grok_dir, directory, table);
  if (id) return SessionConversation{*id, grok_chat_history(grok_dir, *id, directory)};
  auto found =
      grok_discover_in_sessions(grok_dir, directory, session_started_since(record), claimed_conversations(folder));
  if (!found) return std::nullopt;
  return SessionConversation{found->first, found->second};
}

bool regular(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

}  // namespace

fs::path env_or_home_folder(const char* variable, std::string_view relative) {
  const char* value = std::getenv(variable);
  // A variable set to an empty string counts as unset.
  if (value && *value) return fs::path(value);
  return system::home_dir() / fs::path(std::string(relative));
}

fs::path engine_folder_for_session(const Json& record, const char* variable, std::string_view relative) {
  if (const std::string* account = text_at(record, "accountDir")) {
    // An account folder of nothing but white space counts as missing, and the variable or the home
    // folder decides instead.
    std::string_view trimmed = system::trim(*account);
    if (!trimmed.empty()) return fs::path(std::string(trimmed));
  }
  return env_or_home_folder(variable, relative);
}

// Returns the clock's epoch when the start time is missing, not finite or not positive; as a lower
// bound that shuts out nothing later than 1970.
SysTime session_started_since(const Json& record) {
  if (!record.is_object()) return SysTime();
  auto started = record.find("started");
  if (started == record.end() || !started->is_number()) return SysTime();
  double seconds = started->get<double>();
  if (!std::isfinite(seconds) || seconds <= 0) return SysTime();
  // A value below the offset is taken as counted from 2001 and moved to the 1970 epoch; a larger
  // one already counts from 1970.
  if (seconds < kSince2001Offset) seconds += kSince2001Offset;
  // Two seconds of slack let in files stamped slightly before the recorded start. The result does
  // not go below 0.
  seconds = std::max(0.0, seconds - 2);
  return SysTime(std::chrono::duration_cast<SysTime::duration>(std::chrono::duration<double>(seconds)));
}

void collect_rollout_files(const fs::path& folder, int depth, std::vector<RolloutFile>& files) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  // A folder that cannot be listed adds nothing, and the caller's loop goes on with the folders
  // beside it.
  if (error) return;
  for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return;
    std::error_code kind_error;
    // This check follows symbolic links, so the depth limit is also what ends a link that leads
    // back up.
    if (it->is_directory(kind_error)) {
      if (depth < kRolloutDepth) collect_rollout_files(it->path(), depth + 1, files);
      continue;
    }
    std::string name = it->path().filename().string();
    if (!system::is_valid_utf8(name) || !name.starts_with("rollout-") || !name.ends_with(".jsonl")) continue;
    // A file whose modification time cannot be read is left out, since the order of the list
    // depends on it.
    if (auto time = file_mtime(it->path())) files.emplace_back(*time, it->path());
  }
}

std::vector<RolloutFile> codex_rollouts(const fs::path& codex_dir) {
  std::vector<RolloutFile> files;
  collect_rollout_files(codex_dir / "sessions", 0, files);
  // Newest first, which rollout_of relies on when it returns its first match. Files with equal
  // times keep the order they were found in.
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  return files;
}

std::optional<fs::path> antigravity_brain_transcript(const fs::path& antigravity_dir, std::string_view id) {
  // Checked before the id becomes part of a path, so it cannot lead out of the brain folder.
  if (!is_conversation_id(id)) return std::nullopt;
  fs::path logs = antigravity_dir / "brain" / std::string(id) / ".system_generated" / "logs";
  fs::path full = logs / "transcript_full.jsonl";
  fs::path plain = logs / "transcript.jsonl";
  bool has_full = regular(full), has_plain = regular(plain);
  // The newer file wins. On equal times, or when the full transcript's time cannot be read and
  // falls back to the epoch, the plain one is taken.
  if (has_full && has_plain)
    return file_mtime(full).value_or(SysTime()) > file_mtime(plain).value_or(SysTime()) ? full : plain;
  if (has_full) return full;
  if (has_plain) return plain;
  return std::nullopt;
}

std::optional<fs::path> grok_chat_history(const fs::path& grok_dir, std::string_view id,
                                          std::string_view working_folder) {
  if (!is_conversation_id(id)) return std::nullopt;
  fs::path sessions = grok_dir / "sessions";
  if (!working_folder.empty()) {
    std::string given(working_folder);
    // The folder's name is the percent-encoded working folder, so the path as given and its
    // canonical form can lead to different places; both are tried.
    for (const std::string& spelling : {given, git::canonical_path_string(fs::path(given))}) {
      fs::path path = sessions / system::percent_encode(spelling, system::kUnreservedBytes) / std::string(id) /
                      "chat_history.jsonl";
      if (regular(path)) return path;
    }
  }
  // When neither spelling leads to a file, or no folder was given, each folder under sessions is
  // tried for this id and the first hit is returned.
  std::error_code error;
  fs::directory_iterator entries(sessions, error);
  if (error) return std::nullopt;
  for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    fs::path path = it->path() / std::string(id) / "chat_history.jsonl";
    if (regular(path)) return path;
  }
  return std::nullopt;
}

std::set<std::string> claimed_conversations(const fs::path& folder) {
  std::set<std::string> claimed;
  fs::path own = folder.filename();
  // The session's own name is needed to leave it out below. A path ending in a slash has an empty
  // file name, and the set then stays empty.
  if (own.empty() || own == "." || own == ".." || !folder.has_parent_path()) return claimed;
  std::error_code error;
  fs::directory_iterator entries(folder.parent_path(), error);
  if (error) return claimed;
  // Both spellings of a hook's id are added when present, where the lookups above take just one.
  // Ids are not checked for validity, as the set only serves to exclude.
  auto add = [&](const Json& object, const char* key) {
    if (const std::string* id = text_at(object, key); id && !id->empty()) claimed.insert(*id);
  };
  for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    if (it->path().filename() == own) continue;
    if (auto record = read_session_meta(it->path()); record && record->is_object()) {
      add(*record, "conversation");
      add(*record, "slept");
    }
    fs::path ipc = it->path() / "ipc";
    if (auto hook = read_hook_record(ipc / "codex-session.json")) {
      add(*hook, "session_id");
      add(*hook, "sessionId");
    }
    if (auto hook = read_hook_record(ipc / "antigravity-session.json")) {
      add(*hook, "conversationId");
      add(*hook, "conversation_id");
    }
    if (auto hook = read_hook_record(ipc / "grok-session.json")) {
      add(*hook, "sessionId");
      add(*hook, "session_id");
    }
  }
  return claimed;
}

std::optional<fs::path> find_claude_transcript(const fs::path& data, std::string_view id,
                                               std::string_view working_folder) {
  // The default folder goes first, then each account's folder in stored order; accounts with a
  // blank folder are skipped.
  if (auto found = claude_transcript_in(env_or_home_folder("CLAUDE_CONFIG_DIR", ".claude"), id, working_folder))
    return found;
  State state = read_account_state(EngineAccounts{"claude", data, "CLAUDE_CONFIG_DIR"});
  for (const Account& account : state.accounts) {
    std::string_view dir = system::trim(account.dir);
    if (dir.empty()) continue;
    if (auto found = claude_transcript_in(fs::path(std::string(dir)), id, working_folder)) return found;
  }
  return std::nullopt;
}

std::optional<SessionConversation> session_conversation(const fs::path& folder, const Json& record,
                                                        const ProcessTable* table) {
  std::string directory;
  if (const std::string* text = text_at(record, "directory")) directory = *text;
  std::optional<std::string> record_id;
  // An id that fails the check is treated as absent, so the lookups fall back to their other
  // sources instead of using it in a path.
  if (const std::string* text = text_at(record, "conversation"); text && is_conversation_id(*text)) record_id = *text;
  std::string engine = system::to_lower_ascii(agent::meta_engine(record));
  fs::path ipc = folder / "ipc";
  if (engine == "claude") return claude_conversation(ipc, record, record_id, directory);
  if (engine == "codex") return codex_conversation(folder, ipc, record, record_id, directory);
  if (engine == "antigravity") return antigravity_conversation(folder, ipc, record, record_id, directory);
  if (engine == "grok") return grok_conversation(folder, ipc, record, record_id, directory, table);
  // Any other engine has no lookup here, so its sessions have no conversation.
  return std::nullopt;
}

}  // namespace bm::agent
