/*
 * Answers read-only questions from a mission record, a check's text or git. Bad input gives a
 * neutral answer instead of an error: an unusable measurement counts as 0 ms, and a failed git
 * call or a wrongly typed field adds nothing. Item and link lists keep first-seen order without
 * duplicates, while changed files and listed `prdDocs` keep the order they came in.
 */
#include "mission/checks/check_queries.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <sstream>

#include "git/output.h"
#include "git/runner.h"
#include "system/glob.h"
#include "system/text.h"

namespace bm::mission {

namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return text.find(p) != text.npos; });
}

// The first match wins, so the slower kinds are tested first: `cargo test && benchmark` gets
// 60000, not 30000.
std::uint64_t kind_floor_ms(std::string_view check) {
  if (contains_any(check, {"merge-check.sh"})) return 120'000;
  if (contains_any(check, {"benchmark", "check-memory", "check-desktop-memory"})) return 60'000;
  if (contains_any(check, {"cargo test", "cargo build", "check-desktop.sh"})) return 30'000;
  return 0;
}

std::uint64_t measured_ms(const std::optional<double>& seconds) {
  if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) return 0;
  double ms = std::round(*seconds * 1000.0);
  // As a double this bound is 2^64, one past the largest value, and casting a double that large to
  // uint64 is undefined.
  if (ms >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(ms);
}

void add_item(std::vector<std::string>& items, const Json& value) {
  if (!value.is_string()) return;
  std::string item(system::trim(value.get_ref<const std::string&>()));
  if (item.empty() || std::find(items.begin(), items.end(), item) != items.end()) return;
  items.push_back(std::move(item));
}

}  // namespace

// The measured time counts only above the kind's floor: `cargo test` measured at 12 s gives 30000,
// at 45.2 s it gives 45200.
std::uint64_t expected_check_ms(const hub::Criterion& criterion) {
  std::string check = system::to_lower_ascii(criterion.check.value_or(""));
  return std::max(kind_floor_ms(check), measured_ms(criterion.seconds));
}

std::string first_word(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::string word;
  in >> word;
  return word;
}

std::vector<std::string> changed_files_between(const std::filesystem::path& folder, std::string_view from,
                                               std::string_view to) {
  if (from.empty() || to.empty() || from == to) return {};
  auto diff = git::run_git({"diff", "--name-only", std::string(from) + ".." + std::string(to)}, folder);
  if (!diff.ok) return {};
  std::vector<std::string> files;
  std::istringstream in(diff.stdout_text);
  for (std::string line; std::getline(in, line);) {
    std::string file(system::trim(line));
    if (!file.empty()) files.push_back(std::move(file));
  }
  return files;
}

bool star_pattern_match(std::string_view pattern, std::string_view text) {
  return system::glob_match(pattern, text, {.question_mark = false});
}

// True when at least one criterion with a check has not passed, and each such criterion has no
// verdict and a boolean `infra` set to true. A real failure (`passed` is false) or a missing
// verdict without that mark gives false, and so does a mission with nothing left open.
bool only_infra_failures(const hub::Mission& mission) {
  bool any = false;
  for (const auto& criterion : mission.criteria) {
    if (system::trim(criterion.check.value_or("")).empty() || criterion.passed == true) continue;
    any = true;
    const Json* infra = criterion.extra.find("infra");
    if (criterion.passed.has_value() || !infra || !infra->is_boolean() || !infra->get<bool>()) return false;
  }
  return any;
}

std::vector<std::string> mission_prd_items(const hub::Mission& mission) {
  std::vector<std::string> items;
  for (const auto& criterion : mission.criteria) {
    // Only an explicit false drops the item; a criterion without a verdict still counts.
    if (criterion.passed == false) continue;
    if (const Json* item = criterion.extra.find("prdItem")) add_item(items, *item);
  }
  if (const Json* listed = mission.extra.find("prdItems"); listed && listed->is_array())
    for (const auto& item : *listed) add_item(items, item);
  return items;
}

std::vector<std::string> prd_links_in_text(std::string_view text) {
  std::vector<std::string> names;
  for (std::string_view inner : system::double_bracket_texts(text)) {
    // `[[plan.md|Plan]]` becomes `plan`: the label has to go first, because `.md` is looked for at
    // the end of what is left.
    inner = system::trim(inner.substr(0, inner.find('|')));
    if (inner.ends_with(".md")) inner = system::trim(inner.substr(0, inner.size() - 3));
    if (inner.empty() || inner.find_first_of("\r\n") != std::string_view::npos) continue;
    if (std::find(names.begin(), names.end(), inner) == names.end()) names.emplace_back(inner);
  }
  return names;
}

std::vector<std::string> mission_prd_docs(const hub::Mission& mission) {
  if (const Json* listed = mission.extra.find("prdDocs"); listed && listed->is_array()) {
    std::vector<std::string> docs;
    for (const auto& item : *listed)
      if (item.is_string()) docs.push_back(item.get<std::string>());
    if (!docs.empty()) return docs;
  }
  return prd_links_in_text(mission.goal);
}

}  // namespace bm::mission
