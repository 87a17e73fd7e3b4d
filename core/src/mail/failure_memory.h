#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::mail {

// What the system knows about earlier failed work: `autonomy/failure_memory.json` of a
// data folder. The system only reads this file.
struct FailureLesson {
  std::string id;
  std::string ticket_key;
  std::vector<std::string> tags;
  std::vector<std::string> affected_paths;
  std::string symptom_signature;
  std::string verified_root_cause;
  std::vector<std::string> failed_approaches;
  std::string resolution;
  std::optional<std::string> catching_check;
  bool operator==(const FailureLesson&) const = default;
};

struct RegressionTestCase {
  std::string lesson_id;
  std::string check_command;
  bool operator==(const RegressionTestCase&) const = default;
};

struct FailureMemoryStore {
  std::vector<FailureLesson> lessons;
  std::vector<RegressionTestCase> regression_tests;
};

// A missing, unreadable or malformed file (one bad record included) is an empty store.
FailureMemoryStore load_failure_memory(const std::filesystem::path& folder);

struct ScoredLesson {
  FailureLesson lesson;
  double score = 0;
};

// The lessons that resemble the task, best first, at most `limit`.
std::vector<ScoredLesson> select_lessons(const FailureMemoryStore& store, std::string_view title,
                                         std::string_view text, const std::vector<std::string>& paths,
                                         std::size_t limit);

struct FailureContext {
  std::vector<ScoredLesson> lessons;
  std::string text;  // Markdown; empty when no lesson matched
};

FailureContext failure_memory_context(const FailureMemoryStore& store, std::string_view title, std::string_view text,
                                      const std::vector<std::string>& paths, std::size_t limit);

}  // namespace bm::mail
