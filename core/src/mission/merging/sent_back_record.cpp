/*
 * Stores in a mission the code state, criteria and message with which it went back to its agent.
 * The note is built whole or removed, so an older one does not survive a state that cannot be
 * read.
 */
#include "mission/merging/sent_back_record.h"

#include <fmt/format.h>
#include <optional>

#include "git/output.h"
#include "git/runner.h"
#include "mission/worktrees/code_fingerprint.h"
#include "system/hash.h"

namespace bm::mission {

// The separators keep field borders in the hash, so text "ab" with check "c" feeds other bytes
// than "a" with "bc". An absent check hashes like an empty one, and reordering criteria changes
// the result.
std::string criteria_fingerprint(const std::vector<hub::Criterion>& criteria) {
  std::uint64_t hash = system::kFnv1aStart;
  auto feed = [&](std::string_view bytes) { hash = system::fnv1a64(bytes, hash); };
  for (const auto& c : criteria) {
    feed(std::to_string(c.id));
    feed("\x1f");
    feed(c.text);
    feed("\x1f");
    feed(c.check.value_or(""));
    feed("\x1e");
  }
  return fmt::format("{:016x}", hash);
}

void record_sent_back(hub::Mission& mission, std::int64_t round, std::string_view said) {
  if (!mission.directory) {
    mission.extra.remove("sentBackState");
    return;
  }
  std::filesystem::path folder(*mission.directory);
  std::string head = git::first_line(git::run_git({"rev-parse", "HEAD"}, folder));
  if (head.empty()) {
    mission.extra.remove("sentBackState");
    return;
  }
  auto fingerprint = fingerprint_mission_code(folder, std::nullopt);
  if (!fingerprint) {
    mission.extra.remove("sentBackState");
    return;
  }
  Json state = Json::object();
  state["head"] = head;
  state["tree"] = *fingerprint;
  state["criteria"] = criteria_fingerprint(mission.criteria);
  state["round"] = round;
  state["said"] = std::string(said);
  mission.extra.set("sentBackState", std::move(state));
}

}  // namespace bm::mission
