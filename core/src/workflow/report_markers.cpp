/*
 * Picks marker lines out of a report and gives back the text without them. Each public function
 * splits the report into lines, searches them for its marker, then joins the lines that stay and
 * trims the result. They share no state, and a report without the marker gives none.
 * take_next_suggestion moves a plain failure marker from the follow-up block into `rest`, so
 * strip_step_failed_marker can still find it there afterwards.
 */
#include "workflow/report_markers.h"

#include <optional>
#include <vector>

#include "system/text.h"

namespace bm::workflow {
namespace {

constexpr std::string_view kFailed = "BRINDLEMOR-STEP-FAILED";
constexpr std::string_view kNext = "BRINDLEMOR-NEXT:";
constexpr std::string_view kGoalComplete = "BRINDLEMOR-GOAL-COMPLETE";

// Lines split at line feeds, a carriage return before one dropped; a last empty line
// after a final line feed is kept as the split gives it.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (;;) {
    // The last piece has no line feed after it: `at` is npos, substr takes all that remains, and a
    // carriage return there stays. "a\r\nb\r" gives "a" and "b\r".
    auto at = text.find('\n');
    std::string_view line = text.substr(0, at);
    if (at != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return lines;
}

// Strips only the two ends, so a marker keeps its inner hyphens: with the set " #*-.:>_`", ">
// **BRINDLEMOR-STEP-FAILED**." becomes the bare marker. Text made up only of `chars` gives an
// empty view.
std::string_view strip_chars(std::string_view text, std::string_view chars) {
  auto first = text.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(chars);
  return text.substr(first, last - first + 1);
}

std::string joined_trimmed(const std::vector<std::string>& lines) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += '\n';
    joined += lines[i];
  }
  return std::string(system::trim(joined));
}

// The first limit - 1 characters and "…" when the text is longer than the limit.
std::string cut_characters(std::string_view text, std::size_t limit) {
  // `limit` must be at least 1, as limit - 1 is unsigned. With limit 80, a text of 81 characters
  // becomes 79 and the "…", 80 in all.
  if (system::utf8_char_count(text) <= limit) return std::string(text);
  return std::string(system::utf8_first_chars(text, limit - 1)) + "…";
}

}  // namespace

std::optional<std::string> strip_step_failed_marker(std::string_view report) {
  auto lines = split_lines(report);
  std::size_t looked = 0;
  for (std::size_t i = lines.size(); i-- > 0 && looked < 3;) {
    std::string_view trimmed = system::trim(lines[i]);
    if (trimmed.empty()) continue;
    ++looked;
    if (strip_chars(trimmed, " #*-.:>_`") != kFailed) continue;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
    // The line feed is added even when no text is left, so a report holding only the marker gives
    // "\n"; take_goal_complete_marker gives an empty string there.
    return joined_trimmed(lines) + "\n";
  }
  return std::nullopt;
}

std::optional<std::string> take_goal_complete_marker(std::string_view report) {
  auto lines = split_lines(report);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (strip_chars(system::trim(lines[i]), " #*-.:>_`") != kGoalComplete) continue;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
    std::string rest = joined_trimmed(lines);
    if (!rest.empty()) rest += '\n';
    return rest;
  }
  return std::nullopt;
}

std::optional<NextSuggestion> take_next_suggestion(std::string_view report) {
  auto lines = split_lines(report);
  std::optional<std::size_t> marker;
  for (std::size_t i = lines.size(); i-- > 0;)
    if (system::trim(lines[i]).starts_with(kNext)) {
      marker = i;
      break;
    }
  if (!marker) return std::nullopt;
  NextSuggestion next;
  std::string title(strip_chars(system::trim(lines[*marker]).substr(kNext.size()), "*`_ \t"));
  std::vector<std::string> rest(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(*marker));
  std::vector<std::string> body;
  for (std::size_t i = *marker + 1; i < lines.size(); ++i) {
    // A failure marker below the heading speaks of the step, not of the suggestion, so it goes to
    // `rest` and stays out of the body.
    if (strip_chars(system::trim(lines[i]), ":.") == kFailed)
      rest.push_back(lines[i]);
    else
      body.push_back(lines[i]);
  }
  if (title.empty()) {
    for (std::size_t i = 0; i < body.size(); ++i) {
      if (system::trim(body[i]).empty()) continue;
      title = std::string(system::trim(body[i]));
      // Drops the blank lines before the title along with the title's own line, so the body
      // doesn't repeat it.
      body.erase(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      break;
    }
  }
  next.title = cut_characters(title, 80);
  next.body = cut_characters(joined_trimmed(body), 2000);
  next.rest = joined_trimmed(rest);
  if (!next.rest.empty()) next.rest += '\n';
  return next;
}

}  // namespace bm::workflow
