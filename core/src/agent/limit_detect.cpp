/*
 * Decides from an agent's exit status and output, or from an error's type and message, whether a
 * usage limit stopped it, whether the failure can be retried, and which model the limit names.
 * Matching is by lower-case phrases, so text is lowered before it reaches the tables. The broad
 * table accepts loose wording and the definite one only clear statements; the callers choose
 * between them by how much the other evidence already suggests a failure.
 */
#include "agent/limit_detect.h"

#include <array>
#include <optional>
#include <vector>

#include "system/text.h"
#include "system/text_scan.h"

namespace bm::agent {
namespace {

// Phrases that name a usage limit in both tables; each table adds its own words for the
// bare limit.
constexpr std::array<std::string_view, 14> kNamedLimits = {
    "hit your limit",
    "out of extra usage",
    "you hit your weekly limit",
    "you hit your free usage limit",
    "you've hit the credit limit",
    "you've hit your spending cap",
    "you've hit the rate limit",
    "out of credits",
    "usage balance exhausted",
    "exhausted daily quota",
    "quota exceeded",
    "individual quota reached",
    "resource_exhausted",
    "resourceexhausted",
};
// Loose wording that ordinary text may also contain, so the exit status check lets a transient
// phrase overrule it.
constexpr std::array<std::string_view, 2> kBroad = {"usage limit", "limit reached"};
constexpr std::array<std::string_view, 2> kDefinite = {"hit your usage limit", "usage limit reached"};

constexpr std::array<std::string_view, 8> kTransient = {
    "rate_limit_error", "(429)", "429 ", "too many requests", "overloaded", "temporarily", "try again later",
    "retry after",
};

constexpr std::array<std::string_view, 7> kRetryable = {
    "network issue connecting to the server",
    "\"retryable\":true",
    "connection reset by peer",
    "stream reading error",
    "api error: connection error",
    "stream disconnected before completion",
    "error sending request for url",
};

// Each ends with a blank so that it joins directly to "hit your "; both the straight and the curly
// apostrophe are covered.
constexpr std::array<std::string_view, 4> kSubjects = {"you ", "you've ", "you\u2019ve ", "you have "};
constexpr std::array<std::string_view, 5> kWindows = {"weekly", "opus", "sonnet", "5-hour", "session"};

bool contains_any(std::string_view text, std::span<const std::string_view> phrases) {
  for (auto phrase : phrases)
    if (text.find(phrase) != std::string_view::npos) return true;
  return false;
}

bool word_boundary_before(std::string_view text, std::size_t at) {
  if (at == 0) return true;
  auto before = system::code_point_before(text, at);
  return !before || !system::is_word_code_point(*before);
}

bool is_plain_word(std::string_view word) {
  for (char c : word)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// Looks for a subject, "hit your " and then "limit" among the next three words. "you've hit your
// weekly usage limit" matches at the third word; "bayou hit your weekly limit" does not, since its
// "you " starts inside a word.
bool hit_your_test(std::string_view text) {
  constexpr std::string_view kHit = "hit your ";
  for (auto at = text.find(kHit); at != std::string_view::npos; at = text.find(kHit, at + 1)) {
    std::string_view before = text.substr(0, at);
    bool subject = false;
    for (auto s : kSubjects) {
      if (before.ends_with(s)) {
        subject = word_boundary_before(text, at - s.size());
        break;
      }
    }
    if (!subject) continue;
    std::string_view rest = text.substr(at + kHit.size());
    for (int i = 0; i < 3; ++i) {
      auto space = rest.find(' ');
      std::string_view word = rest.substr(0, space);
      if (word.starts_with("limit")) {
        // "limit" or "limit." counts, but "limits" does not, because a word character follows.
        if (word.size() == 5) return true;
        auto [cp, n] = system::code_point_at(word, 5);
        if (n == 0 || !system::is_word_code_point(cp)) return true;
      }
      // A word with punctuation ends the search, so the match does not run on into another clause.
      if (word.empty() || !is_plain_word(word) || space == std::string_view::npos) break;
      rest.remove_prefix(space + 1);
    }
  }
  return false;
}

// Lets "weekly limit reached" count under the definite table too, which by itself lacks the bare
// "limit reached".
bool window_test(std::string_view text) {
  for (auto w : kWindows) {
    std::string phrase = std::string(w) + " limit reached";
    for (auto at = text.find(phrase); at != std::string_view::npos; at = text.find(phrase, at + 1))
      if (word_boundary_before(text, at)) return true;
  }
  return false;
}

// Trims before cutting, so trailing blanks do not use up the 600 code points.
std::string lowered_tail(std::string_view output) {
  return system::to_lower(system::tail_code_points(system::trim(output), 600));
}

}  // namespace

// `lower` must already be lower case; nothing here converts it.
bool mentions_usage_limit(std::string_view lower, LimitPhrases table) {
  if (contains_any(lower, kNamedLimits)) return true;
  if (table == LimitPhrases::broad ? contains_any(lower, kBroad) : contains_any(lower, kDefinite)) return true;
  return hit_your_test(lower) || window_test(lower);
}

bool is_usage_limit_text(ExitStatus status, std::string_view output) {
  if (!status) return false;
  std::string_view trimmed = system::trim(output);
  if (*status != 0) {
    std::string tail = lowered_tail(trimmed);
    if (!mentions_usage_limit(tail, LimitPhrases::broad)) return false;
    // "usage limit, try again later" is only a broad match and its transient phrase rejects it;
    // "usage limit reached, try again later" is definite and stands.
    return mentions_usage_limit(tail, LimitPhrases::definite) || !contains_any(tail, kTransient);
  }
  std::vector<std::string_view> lines;
  std::string_view rest = trimmed;
  while (true) {
    auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!system::trim(line).empty()) {
      lines.push_back(line);
      // After a successful exit, more than two non-blank lines are taken as a real answer, even if
      // they speak of limits.
      if (lines.size() > 2) return false;
    }
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  if (lines.empty()) return false;
  return mentions_usage_limit(system::to_lower(lines.back()), LimitPhrases::definite);
}

// Unlike the output check, a broad phrase here wins even beside a transient one. The type
// "rate_limit" alone suffices only when the message has no transient phrase.
bool is_usage_limit_error(std::string_view error_type, std::string_view message) {
  std::string lower = system::to_lower(message);
  if (mentions_usage_limit(lower, LimitPhrases::broad)) return true;
  return error_type == "rate_limit" && !contains_any(lower, kTransient);
}

// An absent status or a zero exit is never retryable, whatever the output says.
bool is_retryable_failure(ExitStatus status, std::string_view output) {
  if (!status || *status == 0) return false;
  return contains_any(lowered_tail(output), kRetryable);
}

// "You've hit your Opus weekly limit" gives "opus", through the window "weekly "; the empty window
// covers "opus limit reached". If several models match, the earlier one in the list wins.
std::optional<std::string> model_named_by_limit(std::string_view message) {
  std::string lower = system::to_lower(message);
  for (std::string_view model : {"fable", "mythos", "opus", "sonnet", "haiku"}) {
    for (std::string_view window : {"", "weekly ", "5-hour ", "session "}) {
      std::string m(model);
      std::string w(window);
      if (lower.find("hit your " + m + " " + w + "limit") != std::string::npos ||
          lower.find(m + " " + w + "limit reached") != std::string::npos)
        return m;
    }
  }
  return std::nullopt;
}

}  // namespace bm::agent
