/*
 * Finds the rollout that belongs to a session by taking candidates from the front of the queue and
 * checking each one's first line. A candidate leaves the queue whether it matches or not, so
 * repeated calls must share one CodexSessionSearch. A returned id is not added to `claimed` here.
 */
#include "agent/codex_session_match.h"

#include "agent/codex_files.h"
#include "agent/session_command.h"
#include "git/submodules.h"
#include "system/json.h"

namespace bm::agent {

namespace {

// A key looked up in what is not an object counts as missing.
const Json* member_of(const Json* object, const char* key) {
  // Accepting null lets lookups be chained without a check at each level.
  if (!object || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

}  // namespace

FileTime file_time_of(std::chrono::system_clock::time_point time) {
  auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  std::int64_t seconds = since / 1'000'000'000;
  std::int64_t rest = since % 1'000'000'000;
  // Division rounds toward zero, so times before the epoch need a borrow: -1.5 s gives -1 and
  // -500000000, then -2 and 500000000. FileTime comparison relies on this form.
  if (rest < 0) {
    rest += 1'000'000'000;
    --seconds;
  }
  return {seconds, static_cast<std::uint32_t>(rest)};
}

std::optional<CodexSessionMatch> next_codex_session_match(CodexSessionSearch& search) {
  while (!search.finished && !search.candidates.empty()) {
    CodexCandidate candidate = std::move(search.candidates.front());
    search.candidates.pop_front();
    if (candidate.modified < search.cutoff) {
      // Newest first: every later candidate is older still.
      search.finished = true;
      return std::nullopt;
    }
    auto line = rollout_first_line(candidate.path);
    if (!line) continue;
    const Json* payload = member_of(&*line, "payload");
    const Json* subagent = member_of(member_of(payload, "source"), "subagent");
    // A "subagent" that is null counts as absent.
    if (subagent && !subagent->is_null()) continue;
    const Json* id = member_of(payload, "id");
    const Json* cwd = member_of(payload, "cwd");
    if (!id || !id->is_string() || !cwd || !cwd->is_string()) continue;
    const std::string& folder = cwd->get_ref<const std::string&>();
    if (search.wanted_folder.empty() || folder.empty()) continue;
    // Equal strings skip the path comparison.
    if (folder != search.wanted_folder &&
        !git::paths_match(std::filesystem::path(folder), std::filesystem::path(search.wanted_folder)))
      continue;
    const std::string& text = id->get_ref<const std::string&>();
    if (!is_conversation_id(text) || search.claimed.contains(text)) continue;
    return CodexSessionMatch{text, std::move(candidate.path)};
  }
  return std::nullopt;
}

}  // namespace bm::agent
