/*
 * Turns a raw bot message into short plain text for a given language, either as one paragraph or
 * line by line. The paragraph path filters the lines, joins them, takes off openings and
 * sign-offs, repairs spacing and Korean particles, and limits the length last. Each pass works on
 * the result of the one before, so their order matters, and one shared list records which rules
 * fired. If cleaning leaves nothing, the trimmed input or a fixed sentence takes its place. The
 * multi-line path keeps line breaks and runs no command or tag passes.
 */
#include "bot/message_polish.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "bot/message_chars.h"
#include "bot/message_jargon.h"
#include "bot/message_phrases.h"
#include "system/korean_particles.h"
#include "system/log.h"
#include "system/sentences.h"
#include "system/text.h"
#include "system/text_polish.h"

namespace bm::bot {
namespace {

constexpr std::size_t kMessageChars = 280;
// Below this many characters, the sentences kept so far are too little to stand alone when the
// next one does not fit.
constexpr std::size_t kShortLead = 40;
constexpr std::size_t kMaxSentences = 3;

// Keeps each rule name once, in the order first noted; the list goes to both the log and the
// caller.
struct Rules {
  std::vector<std::string> names;
  void note(std::string_view rule) {
    if (std::find(names.begin(), names.end(), rule) == names.end()) names.emplace_back(rule);
  }
};

std::string_view trim_blanks(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

// The lines are copied into their own strings, so the caller may clear or replace the text they
// came from. A last line without a line feed is still collected before the return.
std::vector<std::string> nonempty_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (true) {
    std::size_t lf = text.find('\n', at);
    std::string_view line = text.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    line = trim_blanks(line);
    if (!line.empty()) lines.emplace_back(line);
    if (lf == std::string_view::npos) return lines;
    at = lf + 1;
  }
}

bool ends_with_any(std::string_view text, std::initializer_list<std::string_view> ends) {
  return std::any_of(ends.begin(), ends.end(), [&](std::string_view e) { return text.ends_with(e); });
}

// A line's text once headings, list marks, tags and commands are gone.
std::string prose_of(std::string_view line) {
  std::string text = strip_list_marker(system::strip_heading_marks(line));
  text = strip_internal_tags(text);
  text = strip_shell_commands(text).first;
  return std::string(system::trim(text));
}

// Adds up to three whole sentences while the total stays within 280 characters. With sentences of
// 120 and 200 characters the second does not fit (321 with the space) and the first stands alone.
// With 30 and 300, the lead is under 40, so both are joined and cut to 280.
std::string length_rule(const std::string& text, bool tight) {
  std::vector<std::string> sentences = system::split_sentences(text);
  if (sentences.empty()) return {};
  std::string kept;
  for (std::size_t i = 0; i < sentences.size() && i < kMaxSentences; ++i) {
    std::string candidate;
    if (kept.empty()) {
      candidate = sentences[i];
    } else {
      // Full-width end marks need no space after them in languages that join without one.
      bool glued = tight && ends_with_any(kept, {"。", "！", "？"});
      candidate = kept + (glued ? "" : " ") + sentences[i];
    }
    if (system::utf8_char_count(candidate) <= kMessageChars) {
      kept = std::move(candidate);
      continue;
    }
    if (system::utf8_char_count(kept) < kShortLead) kept = truncate_chars(candidate, kMessageChars);
    break;
  }
  if (kept.empty()) return truncate_chars(text, kMessageChars);
  return kept;
}

// Finds runs such as "!!" or "?!", ASCII or full-width, in any mix.
bool has_adjacent_marks(std::string_view text) {
  std::u32string chars = system::to_utf32(text);
  auto mark = [](char32_t c) { return c == U'!' || c == U'?' || c == 0xFF01 || c == 0xFF1F; };
  for (std::size_t i = 1; i < chars.size(); ++i)
    if (mark(chars[i]) && mark(chars[i - 1])) return true;
  return false;
}

// Every language other than Korean gets the English sentence.
std::string fallback_sentence(std::string_view language) {
  return is_korean_code(language) ? "자동 점검을 실행했습니다." : "Ran an automated check.";
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

}  // namespace

// The ellipsis counts towards max_chars, so the head gets one character less. The cut moves back
// to the last space only if that lies in the second half, measured in bytes: "hello world again"
// at 10 gives the head "hello wor", then "hello…". An earlier space would throw away too much, so
// the word is split instead.
std::string truncate_chars(std::string_view text, std::size_t max_chars) {
  if (system::utf8_char_count(text) <= max_chars) return std::string(text);
  if (max_chars == 0) return {};
  std::string_view head = system::utf8_first_chars(text, max_chars - 1);
  std::size_t space = head.rfind(' ');
  if (space != std::string_view::npos && space >= head.size() / 2) head = head.substr(0, space);
  std::string out(system::trim_end(head));
  out += "…";
  return out;
}

PolishedMessage polish_bot_message(std::string_view input, std::string_view language) {
  std::string original(system::trim(input));
  if (original.empty()) return {};
  Rules rules;
  bool jargon = false;

  std::string text = drop_code_fences(original);
  if (text.size() != original.size()) rules.note("markdown");
  std::vector<std::string> lines = nonempty_lines(text);
  // Counted before numbered lines are dropped, because the check-word test below asks how many
  // lines the message came with.
  const std::size_t line_count = lines.size();

  // Numbered lines go when prose stands beside them and they read as steps.
  std::size_t numbered = 0;
  bool prose = false;
  // Becomes true at the first numbered line that holds a command or step number; later lines are
  // then not tested again.
  std::optional<bool> commands;
  for (const auto& line : lines) {
    if (is_numbered_item(line)) {
      ++numbered;
      if (!commands && (strip_shell_commands(line).second || strip_step_numbers(line).second)) commands = true;
    } else if (std::string p = prose_of(line); !p.empty() && !is_check_word_line(p)) {
      prose = true;
    }
  }
  bool hold_commands = commands.value_or(false);
  // Two numbered lines are enough when one of them carries a command or step number, otherwise
  // three are needed. Without prose elsewhere they stay, since dropping them could leave nothing
  // to say.
  if (prose && ((hold_commands && numbered >= 2) || (!hold_commands && numbered >= 3))) {
    std::erase_if(lines, [](const std::string& line) { return is_numbered_item(line); });
    rules.note("markdown");
    if (hold_commands) {
      rules.note("jargon");
      jargon = true;
    }
  }

  std::vector<std::string> kept;
  for (const auto& line : lines) {
    std::string step = strip_list_marker(system::strip_heading_marks(line));
    // Comparing sizes is enough here to tell whether a mark was taken off.
    if (step.size() != line.size()) rules.note("markdown");
    auto [unnumbered, renumbered] = strip_step_numbers(step);
    if (renumbered) rules.note("markdown");
    std::string untagged = strip_internal_tags(unnumbered);
    if (untagged != unnumbered) {
      rules.note("jargon");
      jargon = true;
    }
    auto [plain, stripped] = strip_shell_commands(untagged);
    std::string trimmed(system::trim(plain));
    if (stripped) {
      rules.note("jargon");
      jargon = true;
      // Removing a command can leave a bare "run", which is dropped if the message had several
      // lines. In a one-line message it is kept, and the check further down swaps it for the
      // fallback sentence.
      if (!trimmed.empty() && !(line_count >= 2 && is_check_word_line(trimmed))) kept.push_back(std::move(trimmed));
    } else if (!trimmed.empty()) {
      kept.push_back(std::move(trimmed));
    }
  }

  bool tight = joins_without_space(language);
  text.clear();
  for (const auto& line : kept) {
    if (!text.empty() && !(tight && ends_with_any(text, {"！", "，", "？", "、", "。"}))) text += ' ';
    text += line;
  }

  SanitizedText clean = sanitize_message_text(text, language);
  text = std::move(clean.text);
  for (const auto& rule : clean.rules) rules.note(rule);

  std::string opened = strip_opening_phrases(text);
  if (opened != text) rules.note("greeting");
  // Removing an opening can bring a list mark, tag or command to the front, as in "Hi! - build
  // passed", so those passes run again on the joined text.
  std::string unmarked = strip_list_marker(system::strip_heading_marks(system::trim(opened)));
  if (unmarked != opened) rules.note("markdown");
  text = strip_internal_tags(unmarked);
  if (text != unmarked) {
    rules.note("jargon");
    jargon = true;
  }
  if (auto [plain, stripped] = strip_shell_commands(text); stripped) {
    rules.note("jargon");
    jargon = true;
    text = std::move(plain);
  }
  // Runs after the commands are gone, since a sign-off that stood before one is now at the end.
  std::string closed = strip_closing_phrases(text);
  if (closed != text) rules.note("closing");
  // Measured before the marks are normalized, so that a change in spacing alone is not reported as
  // "marks".
  bool doubled = has_adjacent_marks(closed);
  text = normalize_spacing_and_marks(closed);
  if (doubled && text != closed) rules.note("marks");
  text = strip_leading_separators(text);

  // Empty text with no jargon removed means the other passes took everything, so the input comes
  // back. If jargon was removed, restoring the input would bring it back, so the fixed sentence is
  // used. Either result still goes through the length rule.
  if (text.empty() && !jargon)
    text = original;
  else if (text.empty() || (jargon && is_check_word_line(text)))
    text = fallback_sentence(language);
  // A Korean particle's form depends on the word before it, so this waits until the passes that
  // remove words from inside the text are done.
  text = system::fix_korean_particles(text);

  std::string limited = length_rule(text, tight);
  if (limited != text) rules.note("length");
  text = std::move(limited);

  // The text can change without a noted rule, as when only a particle was corrected; the log then
  // says "josa".
  if (text != original)
    system::log_line("bot", fmt::format("bot message polished ({}): {} -> {} chars ({})", language,
                                        system::utf8_char_count(original), system::utf8_char_count(text),
                                        rules.names.empty() ? std::string("josa") : joined(rules.names)));
  return {std::move(text), std::move(rules.names)};
}

// Lines are cleaned one at a time so that their breaks survive, and the caller sets the limit. If
// no line survives the cleaning, the trimmed input is returned, cut to max_chars.
std::string polish_multiline_message(std::string_view input, std::string_view language, std::size_t max_chars) {
  std::string original(system::trim(input));
  if (original.empty()) return {};
  std::vector<std::string> lines;
  for (const auto& line : nonempty_lines(drop_code_fences(original))) {
    std::string clean = sanitize_message_text(line, language).text;
    if (!clean.empty()) lines.push_back(std::move(clean));
  }
  if (lines.empty()) return truncate_chars(original, max_chars);
  while (lines.size() > 1 && is_greeting_line(lines.front())) lines.erase(lines.begin());
  // Whole greeting lines are already gone, so this reaches an opening inside the first line that
  // stays: "Hello team" above "Hi, the build passed" leaves "The build passed". An empty result is
  // discarded and the line kept.
  if (std::string first = strip_leading_separators(strip_opening_phrases(lines.front())); !first.empty())
    lines.front() = std::move(first);
  while (lines.size() > 1 && is_closing_line(lines.back())) lines.pop_back();
  // Sign-offs follow the same order: whole lines first, then the phrase at the end of the last
  // remaining line.
  if (std::string last = strip_closing_phrases(lines.back()); !last.empty()) lines.back() = std::move(last);
  std::string text;
  for (const auto& line : lines) {
    if (system::trim(line).empty()) continue;
    if (!text.empty()) text += '\n';
    text += line;
  }
  text = system::fix_korean_particles(text);
  if (system::trim(text).empty()) text = original;
  return system::utf8_char_count(text) > max_chars ? truncate_chars(text, max_chars) : text;
}

}  // namespace bm::bot
