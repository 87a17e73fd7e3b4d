#pragma once
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system/json.h"

namespace bm::bot {

// One piece of knowledge the Wendrel memory gave back, with where it came from.
struct RecallHit {
  std::string text;    // one line, at most 200 characters and an ellipsis
  std::string source;  // never empty
  std::string kind;
  bool operator==(const RecallHit&) const = default;
};

using RecallSeen = std::set<std::pair<std::string, std::string>>;

// Appends one hit unless the list is full, its text is blank, or the same source and
// text (without regard to case) came already.
void push_recall_hit(std::vector<RecallHit>& hits, RecallSeen& seen, std::size_t limit, std::string_view source,
                     std::string_view text, std::string_view kind);
void collect_text_hits(const Json& array, std::vector<RecallHit>& hits, RecallSeen& seen, std::size_t limit);

// Asks the memory server's `search_ontology`, then `search_text` while fewer than the
// limit came back; at most 10 hits, or the second call's error when both failed.
[[nodiscard]] std::expected<std::vector<RecallHit>, std::string> wendrel_search(
    const std::string& url, const std::optional<std::string>& token, std::string_view query,
    std::chrono::milliseconds time_limit, std::size_t limit);

// The memory server's program: `BRINDLEMOR_WENDREL_BRACKENLOOM_BIN` when set (blank,
// "none" or "off": none), else the agents' search path, else its usual place at home.
std::optional<std::filesystem::path> find_brackenloom();

// Whether the Wendrel memory is in use: the setting, else whether a server is configured
// or its program is found.
bool wendrel_enabled(const std::filesystem::path& data);

// Whether a server is configured or the program is found, without the setting.
bool wendrel_memory_available(const std::filesystem::path& data);
// Makes the settings' value of `ontology_wendrel`, while the user never chose it, follow
// the same test as the memory itself. Each program calls it once at start.
void install_ontology_memory_probe();

// What the memory knows about the text; empty when it is off, silent or fails (logged
// once per process). Never fails.
std::vector<RecallHit> wendrel_recall(const std::filesystem::path& data, std::string_view text);

// "- [source] text" lines of the first 10 hits, stopping before the one that would pass
// 2,400 characters.
std::string format_recall_hits(const std::vector<RecallHit>& hits);

}  // namespace bm::bot
