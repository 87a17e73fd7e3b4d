/*
 * Turns commit messages into tagged, typed subjects, composes a message for leftover work and adds
 * the co-author trailer, all as text in and text out. A subject is first stripped of its bracket
 * tag, then parsed as "type: description"; when that fails, words found in it choose the type.
 * Rewriting a message changes its first line alone, while the trailer code scans the message down
 * to git's scissors line. The type list and word table behind these choices are also written out
 * as flat text, so a change to either reaches the awk hook too.
 */
#include "git/commit_policy.h"

#include <optional>
#include <utf8proc.h>

#include <array>

#include "system/text.h"

namespace bm::git {
namespace {

struct KindRow {
  std::string_view kind;
  // Matched as substrings of a lower-cased subject, so a word with a capital would not match. A
  // word must not hold '|' or ';', which separate cells and rows in kind_table_text.
  std::vector<std::string_view> words;
};

// Row order is priority: commit_kind takes the first row with a hit, so "Add tests for speed" is
// perf and not test.
const std::array<KindRow, 5>& kind_table() {
  static const std::array<KindRow, 5> table = {{
      {"fix", {"fix", "bug", "crash", "broken", "버그", "고치", "고쳐", "오류", "에러", "깨지", "깨짐", "안 되", "안되",
               "충돌", "깜빡"}},
      {"docs", {"readme", "docs", "documentation", "문서"}},
      {"refactor", {"refactor", "clean up", "리팩터", "리팩토", "구조 정리"}},
      {"perf", {"perf", "faster", "speed", "성능", "속도", "빠르게"}},
      {"test", {"test", "테스트"}},
  }};
  return table;
}

// Joined with spaces for the hook, which splits at spaces again, so a type can't contain one.
// Kinds that commit_kind returns must be listed here, or its own output would not parse as
// conventional.
constexpr std::array<std::string_view, 11> kKnownTypes = {"feat",  "fix",   "docs", "style", "refactor", "perf",
                                                          "test",  "build", "ci",   "chore", "revert"};

// Decodes one code point at `i`, moving `i` past it; an invalid byte reads as itself.
int32_t next_code_point(std::string_view text, size_t& i) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                            static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
  // Stepping one byte on bad UTF-8 keeps the callers' loops moving forward. Callers must pass an
  // index inside the text, since the fallback reads the byte there.
  if (n <= 0) {
    cp = static_cast<unsigned char>(text[i]);
    n = 1;
  }
  i += static_cast<size_t>(n);
  return cp;
}

bool is_alphabetic(int32_t cp) { return system::is_alphabetic_code_point(static_cast<char32_t>(cp)); }

bool is_line_terminator(int32_t cp) {
  return cp == '\n' || cp == 0x0B || cp == 0x0C || cp == '\r' || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

bool is_inline_space(int32_t cp) {
  if (is_line_terminator(cp)) return false;
  if (cp == ' ' || cp == '\t') return true;
  auto cat = utf8proc_category(cp);
  // The Zs category covers spaces such as U+00A0 and U+3000. The four separators from 0x1C to 0x1F
  // are control characters in Unicode, so they need naming here.
  return cat == UTF8PROC_CATEGORY_ZS || cp == 0x1C || cp == 0x1D || cp == 0x1E || cp == 0x1F;
}

// Trims white space that is not a line terminator from both ends.
std::string_view trim_inline(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t i = start;
    if (!is_inline_space(next_code_point(text, i))) break;
    start = i;
  }
  // UTF-8 is decoded forwards here, so the end is found by remembering where the last non-space
  // character stopped. Text of spaces alone leaves end equal to start and gives an empty view.
  size_t end = start;
  for (size_t i = start; i < text.size();) {
    int32_t cp = next_code_point(text, i);
    if (!is_inline_space(cp)) end = i;
  }
  return text.substr(start, end - start);
}

// Lines split at every line terminator commit subjects know.
std::vector<std::string_view> subject_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size();) {
    size_t at = i;
    if (is_line_terminator(next_code_point(text, i))) {
      lines.push_back(text.substr(start, at - start));
      start = i;
    }
  }
  // The piece after the last terminator is added even when empty. "\r\n" counts as two terminators
  // and yields an extra empty line, which commit_subject skips.
  lines.push_back(text.substr(start));
  return lines;
}

// Returns at least one line, which normalize_commit_message relies on when it reads lines[0].
// "a\n" gives "a" and "", so join_lf restores the text exactly, final newline included. The views
// point into the given text.
std::vector<std::string_view> split_lf(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return lines;
}

std::string join_lf(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string_view strip_trailing_cr(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Accepts "Token: value" with a token of ASCII letters, digits and hyphens, a blank after the
// colon and a value that isn't blank. "Reviewed-by: Kim" passes; "Note:text" and "see also: x"
// don't.
bool is_trailer_line(std::string_view line) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (char c : line.substr(0, colon))
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
  if (colon + 1 >= line.size() || (line[colon + 1] != ' ' && line[colon + 1] != '\t')) return false;
  return !system::trim_ascii_space(line.substr(colon + 2)).empty();
}

std::string tag_for(const std::optional<std::string>& key) { return key ? "[" + *key + "] " : std::string(); }

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (auto p : prefixes)
    if (text.starts_with(p)) return true;
  return false;
}

}  // namespace

std::string known_commit_types_text() {
  std::string text;
  for (auto type : kKnownTypes) {
    if (!text.empty()) text += ' ';
    text += type;
  }
  return text;
}

// The first cell of a row is the kind itself and the hook starts matching at the second, so a kind
// that should match its own name has to be repeated among its words, as "fix|fix|bug" does.
std::string kind_table_text() {
  std::string text;
  for (const auto& row : kind_table()) {
    if (!text.empty()) text += ';';
    text += row.kind;
    for (auto word : row.words) {
      text += '|';
      text += word;
    }
  }
  return text;
}

std::string coauthor_trailer_line() { return "Co-Authored-By: Brindlemor <" + std::string(kCoAuthorEmail) + ">"; }

// The merge and revert prefixes are tested first and with their capital, so "Revert crash fix" is
// revert although the fix row would match. Without any hit the kind is feat.
std::string commit_kind(std::string_view subject) {
  if (subject.size() >= 6 && subject.starts_with("Merge ")) return "chore";
  if (subject.size() >= 7 && subject.starts_with("Revert ")) return "revert";
  std::string lower = system::to_lower(subject);
  for (const auto& row : kind_table())
    for (auto word : row.words)
      if (lower.find(word) != std::string::npos) return std::string(row.kind);
  return "feat";
}

// Splits at the first colon, then cuts the leading letters off as the type. "Fix(UI)!: Handle it"
// gives "fix(UI)!" and "Handle it": the type is lower-cased, the tail kept as written. "fix login:
// x" is refused because of the tail " login", and "fix(a:b): x" because its head ends at "fix(a".
std::optional<ConventionalSubject> parse_conventional_subject(std::string_view subject) {
  size_t colon = subject.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view head = subject.substr(0, colon);
  size_t name_end = 0;
  for (size_t i = 0; i < head.size();) {
    size_t at = i;
    int32_t cp = next_code_point(head, i);
    // Letters beyond ASCII count as part of the name, so a known type followed directly by one
    // becomes an unknown name and is refused.
    bool letter = (cp < 128 && std::isalpha(cp)) || (cp >= 170 && is_alphabetic(cp));
    if (!letter) {
      name_end = at;
      break;
    }
    name_end = i;
  }
  std::string name = system::to_lower(head.substr(0, name_end));
  std::string_view tail = head.substr(name_end);
  bool known = false;
  for (auto t : kKnownTypes) known = known || t == name;
  if (!known) return std::nullopt;
  bool tail_ok = tail.empty() || tail == "!" ||
                 (tail.starts_with("(") && (tail.ends_with(")") || (tail.size() >= 3 && tail.ends_with(")!"))));
  if (!tail_ok) return std::nullopt;
  return ConventionalSubject{name + std::string(tail), std::string(trim_inline(subject.substr(colon + 1)))};
}

std::string commit_subject(std::string_view message) {
  for (auto line : subject_lines(message))
    if (!line.empty()) return std::string(trim_inline(line));
  return {};
}

// Drops a leading bracket tag whatever it holds, so "[AB-1] fix: x" and "[wip] fix: x" both give
// "fix: x". An unclosed bracket stays in the subject.
std::string subject_after_tag(std::string_view message) {
  std::string subject = commit_subject(message);
  if (subject.starts_with("[")) {
    size_t close = subject.find(']');
    if (close != std::string::npos) return std::string(trim_inline(std::string_view(subject).substr(close + 1)));
  }
  return subject;
}

// Needs at least one ASCII letter and no letter outside the two Latin ranges below. Digits, spaces
// and punctuation decide nothing: "Größe 3" passes, while "123" and empty text fail.
bool is_latin_text(std::string_view text) {
  bool ascii_letter = false;
  for (size_t i = 0; i < text.size();) {
    int32_t cp = next_code_point(text, i);
    if (cp < 128 && std::isalpha(cp)) ascii_letter = true;
    if (cp >= 170 && is_alphabetic(cp) && !(cp >= 192 && cp <= 591) && !(cp >= 0x1E00 && cp <= 0x1EFF))
      return false;
  }
  return ascii_letter;
}

std::vector<std::string> latin_texts(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& t : texts)
    if (is_latin_text(t)) out.push_back(t);
  return out;
}

// Takes the first usable message in the given order. The tag and type come off before the tests,
// so "chore: Merge branch x" is passed over as a merge as well.
std::optional<std::string> first_latin_description(const std::vector<std::optional<std::string>>& messages) {
  for (const auto& message : messages) {
    if (!message) continue;
    std::string text = subject_after_tag(*message);
    if (auto conventional = parse_conventional_subject(text)) text = conventional->description;
    if (text.empty() || system::to_lower(text).starts_with("merge ") || !is_latin_text(text)) continue;
    return text;
  }
  return std::nullopt;
}

std::string remaining_work_message(const RemainingWork& mission, const std::optional<std::string>& ticket_key,
                                   const std::vector<std::optional<std::string>>& earlier_messages) {
  std::string type_part;
  std::optional<ConventionalSubject> from_commit;
  // Takes just the type part from the mission's commit, scope included: "[AB-1] fix(ui): x"
  // contributes "fix(ui)". The title is classified when there is no commit or its subject doesn't
  // parse.
  if (mission.commit) from_commit = parse_conventional_subject(subject_after_tag(*mission.commit));
  type_part = from_commit ? from_commit->type_part : commit_kind(mission.title);
  std::string description =
      first_latin_description(earlier_messages).value_or("keep the mission's remaining work");
  std::vector<std::string> paragraphs = {tag_for(ticket_key) + type_part + ": " + commit_subject(description)};
  // A summary or criterion that fails is_latin_text is left out, and the criteria heading goes too
  // when none remain.
  if (mission.summary && is_latin_text(*mission.summary)) paragraphs.push_back(*mission.summary);
  std::vector<std::string> criteria;
  for (const auto& text : mission.criteria)
    if (is_latin_text(text)) criteria.push_back("- " + text);
  if (!criteria.empty()) paragraphs.push_back("Completion criteria:\n" + join_lf(criteria));
  std::string out;
  for (size_t i = 0; i < paragraphs.size(); ++i) {
    if (i) out += "\n\n";
    out += paragraphs[i];
  }
  return out;
}

std::string normalize_commit_message(std::string_view message, const std::optional<std::string>& ticket_key) {
  auto lines = split_lf(message);
  std::string_view s = trim_inline(lines[0]);
  if (s.empty()) return std::string(message);
  // The ticket's own tag ends the work here, whatever follows it, so running this again on a
  // tagged result changes nothing.
  if (ticket_key && s.starts_with("[" + *ticket_key + "]")) return std::string(message);
  // Git's autosquash finds these prefixes at the very start of the subject, so a tag in front
  // would stop it from working.
  if (starts_with_any(s, {"fixup! ", "squash! ", "amend! "})) return std::string(message);
  if (s.starts_with("[")) {
    size_t close = s.find(']');
    // A hyphen marks the bracket as another ticket's tag. With key AB-1, "[XY-7] fix: a" becomes
    // "[AB-1] fix: a", but "[wip] fix crash" becomes "[AB-1] fix: [wip] fix crash". With no key
    // the old tag is removed and nothing replaces it.
    if (close != std::string_view::npos && s.substr(1, close - 1).find('-') != std::string_view::npos)
      s = trim_inline(s.substr(close + 1));
  }
  std::string first;
  if (auto conventional = parse_conventional_subject(s))
    first = tag_for(ticket_key) + conventional->type_part + ": " + conventional->description;
  else
    first = tag_for(ticket_key) + commit_kind(s) + ": " + std::string(s);
  std::vector<std::string> out;
  out.push_back(first);
  for (size_t i = 1; i < lines.size(); ++i) out.emplace_back(lines[i]);
  return join_lf(out);
}

// Matches "# ", one or more dashes, " >8 " and at least one dash; the rest of the line isn't
// checked.
bool is_scissors_line(std::string_view line) {
  line = strip_trailing_cr(line);
  if (!line.starts_with("# ")) return false;
  size_t i = 2, dashes = 0;
  while (i < line.size() && line[i] == '-') ++i, ++dashes;
  if (dashes == 0 || line.substr(i, 4) != " >8 ") return false;
  i += 4;
  return i < line.size() && line[i] == '-';
}

bool has_own_coauthor(std::string_view message) {
  for (auto raw : split_lf(message)) {
    std::string_view line = strip_trailing_cr(raw);
    // Git cuts the message at the scissors line, so a co-author line below it would not reach the
    // commit.
    if (is_scissors_line(line)) return false;
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) continue;
    std::string lower = system::to_lower_ascii(line.substr(start));
    if (lower.empty() || lower.starts_with("#")) continue;
    // Other people's co-author lines don't count. The line is lower-cased before the search, so
    // kCoAuthorEmail must stay in lower case to be found.
    if (lower.starts_with("co-authored-by:") &&
        (lower.find("brindlemor") != std::string::npos || lower.find(kCoAuthorEmail) != std::string::npos))
      return true;
  }
  return false;
}

std::string add_coauthor_trailer(std::string_view message, bool coauthor) {
  if (!coauthor) return std::string(message);
  auto lines = split_lf(message);
  // Stays at the line count when there is no scissors line, so the searches below cover the whole
  // message.
  size_t scissors = lines.size();
  for (size_t i = 0; i < lines.size(); ++i)
    if (is_scissors_line(lines[i])) {
      scissors = i;
      break;
    }
  auto is_content = [&](size_t i) {
    std::string_view t = trim_inline(lines[i]);
    return !t.empty() && !lines[i].starts_with("#");
  };
  std::optional<size_t> subject;
  for (size_t i = 0; i < scissors && !subject; ++i)
    if (is_content(i)) subject = i;
  if (!subject) return std::string(message);
  if (starts_with_any(trim_inline(lines[*subject]), {"fixup! ", "squash! ", "amend! "})) return std::string(message);
  if (has_own_coauthor(message)) return std::string(message);
  size_t last = *subject;
  // Walks from the line above the scissors back to the subject, so comments and blanks at the end
  // aren't taken for content. The test runs before the decrement, which keeps the unsigned index
  // from wrapping.
  for (size_t i = scissors; i-- > *subject;)
    if (is_content(i)) {
      last = i;
      break;
    }
  bool trailer_block = false;
  std::optional<size_t> blank;
  // Looks for the blank line that opens the last paragraph, strictly between subject and last. For
  // "fix: a", "", "Reviewed-by: Kim", last is 2 and blank becomes 1; a message with just a subject
  // finds none.
  for (size_t i = last; i-- > *subject + 1;)
    if (trim_inline(lines[i]).empty()) {
      blank = i;
      break;
    }
  if (blank) {
    // The paragraph is a trailer block when it has at least one trailer and otherwise just
    // comments and indented continuations after a trailer. A prose line in it makes the new
    // trailer start its own paragraph.
    bool any_trailer = false, all_ok = true, after_trailer = false;
    for (size_t i = *blank + 1; i <= last; ++i) {
      std::string_view line = lines[i];
      std::string_view unindented = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
      if (unindented.starts_with("#")) continue;
      if (is_trailer_line(line)) {
        any_trailer = after_trailer = true;
      } else if (after_trailer && (line.starts_with(" ") || line.starts_with("\t")) &&
                 !system::trim_ascii_space(line).empty()) {
        // a continuation of the trailer above
      } else {
        all_ok = false;
        break;
      }
    }
    trailer_block = any_trailer && all_ok;
  }
  std::vector<std::string> out;
  for (size_t i = 0; i <= last; ++i) out.emplace_back(lines[i]);
  // Git reads trailers from a paragraph of their own, so a blank line goes in unless a block is
  // being joined. "fix: a", "# note" becomes "fix: a", "", the trailer, "# note".
  if (!trailer_block) out.emplace_back();
  out.push_back(coauthor_trailer_line());
  for (size_t i = last + 1; i < lines.size(); ++i) out.emplace_back(lines[i]);
  return join_lf(out);
}

}  // namespace bm::git
