// What a mission asks to keep watching after it lands (its `watch`): read, checked and
// put in one form, and compared with the workflows a project has, so a new watch
// routine never only repeats one of them.
#pragma once
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system/json.h"
#include "workflow/workflow_file.h"

namespace bm::bot {

inline constexpr std::size_t kWatchNameChars = 80;
inline constexpr std::size_t kWatchPromptChars = 4000;
inline constexpr std::size_t kWatchSpecUrls = 20;

struct WatchSpec {
  std::string name;
  std::string prompt;
  workflow::Routine routine;
  std::vector<std::string> urls;
  std::vector<std::string> sources;
  std::vector<std::string> keywords;
  std::optional<std::string> probe;
  std::optional<std::string> unless;
  bool operator==(const WatchSpec&) const = default;
};

// The request as the agent wrote it, or the one sentence that tells it what to fix.
[[nodiscard]] std::expected<WatchSpec, std::string> read_watch_spec(const Json& value);
// The web addresses written in a text, in order, without repeats, at most 20.
std::vector<std::string> web_addresses_in(std::string_view text);
// The watch request as stored in the mission's `watch`; reads back through read_watch_spec.
Json watch_spec_json(const WatchSpec& spec);
// Watches web addresses, a probe or bot sources, so a trigger runs it, not a routine.
bool watch_spec_triggers(const WatchSpec& spec);

// Keys and word sets the likeness test compares.
std::string address_key(std::string_view address);
std::optional<std::string> command_key(std::string_view command);
std::set<std::string> topic_words(std::string_view text);
std::set<std::string> file_names_in(std::string_view text);

struct DuplicateWatch {
  const workflow::Workflow* workflow = nullptr;
  std::string reason;  // "same url", "same probe/command", "same topic", "same purpose", "same target"
};
// The first workflow (in the order given) that the watch request would only repeat, with why.
std::optional<DuplicateWatch> find_duplicate_watch(const std::vector<workflow::Workflow>& workflows, const WatchSpec& spec);

}  // namespace bm::bot
