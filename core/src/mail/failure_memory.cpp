/*
 * Loads recorded failures from a JSON file, picks those that resemble a task and writes them up as
 * Markdown. load_failure_memory gives the store, select_lessons scores its lessons against the
 * task's words and paths, and failure_memory_context turns the best ones into text. Nothing here
 * writes to the store. An unreadable file counts as an empty store, so the callers get no lessons
 * rather than an error.
 */
#include "mail/failure_memory.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "hub/cached_reads.h"
#include "system/json.h"
#include "system/text.h"
#include "system/word_set.h"

namespace bm::mail {

namespace fs = std::filesystem;

namespace {

bool read_text(const Json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Appends as it goes, so after a false result the list may hold the elements before the bad one;
// lesson_from then drops the whole lesson.
bool read_texts(const Json& object, const char* key, std::vector<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return false;
  for (const Json& element : *it) {
    if (!element.is_string()) return false;
    out.push_back(element.get<std::string>());
  }
  return true;
}

std::optional<FailureLesson> lesson_from(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  FailureLesson lesson;
  if (!read_text(value, "id", lesson.id) || !read_text(value, "ticketKey", lesson.ticket_key) ||
      !read_texts(value, "tags", lesson.tags) || !read_texts(value, "affectedPaths", lesson.affected_paths) ||
      !read_text(value, "symptomSignature", lesson.symptom_signature) ||
      !read_text(value, "verifiedRootCause", lesson.verified_root_cause) ||
      !read_texts(value, "failedApproaches", lesson.failed_approaches) ||
      !read_text(value, "resolution", lesson.resolution))
    return std::nullopt;
  // The one optional field: a missing key and null both mean no check, but any other type than a
  // string rejects the lesson.
  if (auto it = value.find("catchingCheck"); it != value.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    lesson.catching_check = it->get<std::string>();
  }
  return lesson;
}

std::optional<RegressionTestCase> test_case_from(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  RegressionTestCase test;
  if (!read_text(value, "lessonId", test.lesson_id) || !read_text(value, "checkCommand", test.check_command))
    return std::nullopt;
  return test;
}

}  // namespace

// All or nothing: both arrays must be present, and a single malformed lesson or test empties the
// whole result, so a partly read store is not passed on.
FailureMemoryStore load_failure_memory(const fs::path& folder) {
  std::optional<std::string> bytes = hub::read_file_bytes(folder / "autonomy" / "failure_memory.json");
  if (!bytes || !system::is_valid_utf8(*bytes)) return {};
  auto document = parse_json(*bytes);
  if (!document || !document->is_object()) return {};
  auto lessons = document->find("lessons");
  auto tests = document->find("regressionTests");
  if (lessons == document->end() || tests == document->end() || !lessons->is_array() || !tests->is_array()) return {};
  FailureMemoryStore store;
  for (const Json& value : *lessons) {
    auto lesson = lesson_from(value);
    if (!lesson) return {};
    store.lessons.push_back(std::move(*lesson));
  }
  for (const Json& value : *tests) {
    auto test = test_case_from(value);
    if (!test) return {};
    store.regression_tests.push_back(std::move(*test));
  }
  return store;
}

// Adds up points per lesson: 3 for each affected path that matches, 2 for each tag among the
// task's words, 0.75 for each distinct shared word, and 0.5 for a catching check. One path, one
// tag, two shared words and a check give 3 + 2 + 1.5 + 0.5 = 7.
std::vector<ScoredLesson> select_lessons(const FailureMemoryStore& store, std::string_view title,
                                         std::string_view text, const std::vector<std::string>& paths,
                                         std::size_t limit) {
  std::set<std::string> task_words = system::word_set(fmt::format("{} {}", title, text));
  std::vector<std::string> task_paths;
  for (const std::string& path : paths) task_paths.push_back(system::to_lower(path));
  std::vector<ScoredLesson> scored;
  for (const FailureLesson& lesson : store.lessons) {
    double score = 0;
    for (const std::string& raw : lesson.affected_paths) {
      std::string path = system::to_lower(raw);
      // Either path may be the longer one, so "src/mail/store.cpp" matches "mail/store.cpp" both
      // ways round. A lesson's path earns its points once, however many task paths it fits.
      bool matched = std::ranges::any_of(task_paths, [&](const std::string& task) {
        return path.ends_with(task) || task.ends_with(path);
      });
      if (matched) score += 3;
    }
    for (const std::string& tag : lesson.tags)
      if (task_words.contains(system::to_lower(tag))) score += 2;
    std::set<std::string> words = system::word_set(
        fmt::format("{} {} {}", lesson.symptom_signature, lesson.verified_root_cause, lesson.resolution));
    std::size_t shared = std::ranges::count_if(words, [&](const std::string& w) { return task_words.contains(w); });
    if (shared > 0) score += static_cast<double>(shared) * 0.75;
    // Needs a score already above zero, so having a check lifts a related lesson but cannot bring
    // in an unrelated one.
    if (score > 0 && lesson.catching_check) score += 0.5;
    if (score == 0) continue;
    scored.push_back({lesson, std::round(score * 100) / 100});
  }
  // Equal scores are ordered by id, so the cut at the limit picks the same lessons whatever their
  // order in the file, as long as ids differ.
  std::ranges::stable_sort(scored, [](const ScoredLesson& a, const ScoredLesson& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.lesson.id < b.lesson.id;
  });
  if (scored.size() > limit) scored.resize(limit);
  return scored;
}

FailureContext failure_memory_context(const FailureMemoryStore& store, std::string_view title, std::string_view text,
                                      const std::vector<std::string>& paths, std::size_t limit) {
  FailureContext context;
  context.lessons = select_lessons(store, title, text, paths, limit);
  std::vector<std::string> checks;
  std::vector<std::string> approaches;
  // Keeps the first occurrence and its place, so entries from the best-scoring lesson come first
  // and a check shared by several lessons is printed once.
  auto add_once = [](std::vector<std::string>& list, const std::string& item) {
    if (std::ranges::find(list, item) == list.end()) list.push_back(item);
  };
  for (const ScoredLesson& scored : context.lessons) {
    const FailureLesson& lesson = scored.lesson;
    if (lesson.catching_check) add_once(checks, *lesson.catching_check);
    // Tests are joined to lessons by id; those whose lesson was not selected are left out.
    for (const RegressionTestCase& test : store.regression_tests)
      if (test.lesson_id == lesson.id) add_once(checks, test.check_command);
    for (const std::string& approach : lesson.failed_approaches) add_once(approaches, approach);
  }
  // A reference into the result, so the appends below build the returned text directly. Each
  // section is written only when it has entries, and with no lessons selected the text stays
  // empty.
  std::string& out = context.text;
  if (!context.lessons.empty()) {
    out += "## Relevant Past Failures & Verified Resolutions\n";
    for (const ScoredLesson& scored : context.lessons)
      out += fmt::format("- **{}** (root cause: {}): {}\n", scored.lesson.ticket_key, scored.lesson.verified_root_cause,
                         scored.lesson.resolution);
  }
  if (!approaches.empty()) {
    out += "## Failed Approaches to Avoid\n";
    for (const std::string& approach : approaches) out += fmt::format("- {}\n", approach);
  }
  if (!checks.empty()) {
    out += "## Regression Checks That Caught Similar Defects\n";
    for (const std::string& check : checks) out += fmt::format("- `{}`\n", check);
  }
  return context;
}

}  // namespace bm::mail
