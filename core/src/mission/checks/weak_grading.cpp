/*
 * Judges check commands by their text alone and records the verdict on mission criteria.
 * `weak_grading_reasons` cuts a command into segments with `read_segments` and hands piped greps
 * to `grep_reasons` and `test` forms to `test_reasons`; both ask `pattern_expects_wording` whether
 * the text they look for is wording at all. The result is a list of integer codes, which
 * `mark_weak_grading` turns into names under `trust.weak` in JSON criteria. `rate_check_trust`
 * does this for typed criteria by building a temporary JSON array and copying `trust` back.
 */
#include "mission/checks/weak_grading.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <optional>

#include "system/latin_text.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mission {
namespace {

// These values are indexes into `kWeaknessNames`, so the numbers and the order of that array must
// change together.
constexpr int kNegation = 0, kCandidates = 1, kExtraWords = 2, kSpelling = 3;

// One simple command as its unquoted words. `piped` is true when the separator just before it was
// a single `|`, so that it reads the output of the command before it.
struct Segment {
  std::vector<std::string> words;
  bool piped = false;
};

// A simplified shell reading: quotes, backslashes and the command separators.
std::vector<Segment> read_segments(std::string_view text) {
  // For example, `cat log | grep "all good"` gives {cat, log} with `piped` false and {grep, all
  // good} with `piped` true: quotes hold the space inside one word.
  std::vector<Segment> out;
  Segment current;
  std::string word;
  bool in_word = false;
  bool next_piped = false;
  // `in_word` decides whether a word is stored, so runs of blanks give no empty words, and neither
  // do empty quotes standing alone.
  auto end_word = [&] {
    if (in_word) current.words.push_back(word);
    word.clear();
    in_word = false;
  };
  // `piped_after` describes the segment that starts next, not the one being closed. A segment
  // without words is not stored, so neighbouring separators leave no gaps in the result.
  auto end_segment = [&](bool piped_after) {
    end_word();
    if (!current.words.empty()) out.push_back(std::move(current));
    current = Segment{};
    current.piped = piped_after;
    next_piped = piped_after;
  };
  current.piped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == ' ' || c == '\t') {
      end_word();
    } else if (c == '\'') {
      // Nothing is escaped inside single quotes. Without a closing quote the rest of the text is
      // the quoted part and the loop ends.
      std::size_t close = text.find('\'', i + 1);
      std::string_view inside = text.substr(i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1);
      if (!inside.empty()) {
        word += inside;
        in_word = true;
      }
      i = close == std::string_view::npos ? text.size() : close;
    } else if (c == '"') {
      std::size_t j = i + 1;
      std::string inside;
      while (j < text.size() && text[j] != '"') {
        // A backslash in double quotes is dropped and the next character kept, so `\"` does not
        // end the string. Separators in here are plain text too, which keeps `"$(cmd)"` one word.
        if (text[j] == '\\' && j + 1 < text.size()) ++j;
        inside += text[j];
        ++j;
      }
      if (!inside.empty()) {
        word += inside;
        in_word = true;
      }
      i = j;
    } else if (c == '\\') {
      if (i + 1 < text.size()) {
        word += text[++i];
        in_word = true;
      }
    } else if (c == '|') {
      // `||` runs the next command without feeding it any output, so only a single bar marks the
      // next segment as piped.
      bool double_bar = i + 1 < text.size() && text[i + 1] == '|';
      if (double_bar) ++i;
      end_segment(!double_bar);
    } else if (c == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') ++i;
      end_segment(false);
    } else if (c == '\n' || c == '(' || c == ')' || c == ';' || c == '`') {
      end_segment(false);
    } else {
      word += c;
      in_word = true;
    }
  }
  (void)next_piped;
  // The text may end without a separator, so the last word and segment are closed here.
  end_segment(false);
  return out;
}

bool has_ascii_digit(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Takes the words of one grep command and appends codes for its pattern. The pattern is the last
// `-e` value, or else the first operand; later operands are ignored.
void grep_reasons(const std::vector<std::string>& words, std::vector<int>& codes) {
  std::optional<std::string> pattern;
  bool invert = false, whole_line = false, ignore_case = false;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "-e" || w == "--regexp") {
      if (i + 1 < words.size())
        pattern = words[++i];
      else
        pattern.reset();
    } else if (w.size() >= 2 && w[0] == '-' && w[1] != '-') {
      // Short options may be bundled, as in `-qix`, so each letter is searched for anywhere in the
      // word.
      invert = invert || w.find('v') != std::string::npos;
      whole_line = whole_line || w.find('x') != std::string::npos;
      ignore_case = ignore_case || w.find('i') != std::string::npos;
    } else if (w == "--invert-match") {
      invert = true;
    } else if (w == "--line-regexp") {
      whole_line = true;
    } else if (w == "--ignore-case") {
      ignore_case = true;
    } else if (w.starts_with("--") || w == "-") {
    } else if (!pattern) {
      pattern = w;
    }
  }
  // An inverted match passes on lines without the wording, so it gets no codes here.
  if (!pattern || invert || !pattern_expects_wording(*pattern)) return;
  // A whole-line match, by option or by `^...$`, gets `extra-words`; a match anywhere in the line
  // gets `negation` and `candidates` instead. Thus `grep "all good"` gives 0, 1 and, being
  // case-sensitive with letters, 3, while `grep -i "^all good$"` gives only 2.
  if (whole_line || (pattern->starts_with('^') && pattern->ends_with('$'))) {
    codes.push_back(kExtraWords);
  } else {
    codes.push_back(kNegation);
    codes.push_back(kCandidates);
  }
  if (!ignore_case && system::has_letter(*pattern))
    codes.push_back(kSpelling);
  else if (has_ascii_digit(*pattern) && pattern->find('[') == std::string::npos)
    codes.push_back(kSpelling);
}

// Looks for a comparison of a shell expansion with a literal and rates the first one whose literal
// is wording. `[ "$(cmd)" = "all good" ]` gives `extra-words` and `spelling`; with `!=` it gives
// `negation`.
void test_reasons(const std::vector<std::string>& words, std::vector<int>& codes) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& op = words[i];
    if (op != "=" && op != "==" && op != "!=") continue;
    // An operator at either end of the words gets an empty string for the missing side.
    std::string left = i > 0 ? words[i - 1] : std::string();
    std::string right = i + 1 < words.size() ? words[i + 1] : std::string();
    bool l = left.find('$') != std::string::npos, r = right.find('$') != std::string::npos;
    // Exactly one side must hold a `$`: two literals or two expansions leave no fixed wording to
    // judge.
    if (l == r) continue;
    if (!pattern_expects_wording(l ? right : left)) continue;
    if (op == "!=") {
      codes.push_back(kNegation);
    } else {
      codes.push_back(kExtraWords);
      codes.push_back(kSpelling);
    }
    return;
  }
}

}  // namespace

std::size_t count_words_with_letters(const std::vector<std::string>& words) {
  return static_cast<std::size_t>(std::count_if(words.begin(), words.end(), [](const std::string& w) { return system::has_letter(w); }));
}

// Wording means at least two words with letters, or one lone number: "all good" and "42" count,
// "good" does not.
bool pattern_expects_wording(std::string_view pattern) {
  std::string kept;
  for (char c : pattern)
    if (std::string_view("$*.[\\]^").find(c) == std::string_view::npos) kept += c;
  // Pattern characters are gone and case is folded before the tests below, so "^OK$" is compared
  // as "ok".
  std::string text = system::to_lower(system::trim(kept));
  if (text.empty()) return false;
  // This is a prefix test, so "passed" and "errors found" are turned away as well.
  for (std::string_view status : {"ok", "pass", "fail", "error", "warning", "tests", "selftest", "test result"})
    if (text.starts_with(status)) return false;
  for (std::string_view mark : {"_", "/", "::", "\"", ":"})
    if (text.find(mark) != std::string::npos) return false;
  std::vector<std::string> words;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = text.find_first_not_of(" \t\r\n\f\v", pos);
    if (start == std::string::npos) break;
    std::size_t end = text.find_first_of(" \t\r\n\f\v", start);
    words.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    pos = end == std::string::npos ? text.size() : end;
  }
  if (count_words_with_letters(words) > 1) return true;
  return words.size() == 1 && has_ascii_digit(words[0]) && !system::has_letter(words[0]);
}

std::vector<int> weak_grading_reasons(std::string_view command) {
  std::string_view trimmed = system::trim(command);
  // These two exact commands are never rated; with any further argument the usual reading applies.
  if (trimmed == "sh .brindlemor/merge-check.sh" || trimmed == "sh .brindlemor/merged-check.sh") return {};
  std::vector<int> codes;
  for (auto& segment : read_segments(trimmed)) {
    auto& words = segment.words;
    // One leading `!` is removed so that the command name comes first for the choice below.
    if (!words.empty() && words.front() == "!") words.erase(words.begin());
    if (words.empty()) continue;
    const std::string& name = words.front();
    bool grep = name == "grep" || name == "egrep" || name == "fgrep" || name == "rg";
    // A grep that is not fed by a pipe is not rated.
    if (segment.piped && grep && words.size() > 1)
      grep_reasons(words, codes);
    else if (name == "test" || name == "[[" || name == "[")
      test_reasons(words, codes);
  }
  // Several segments can add the same code; `unique` removes only neighbours, so the sort must
  // come first.
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  return codes;
}

bool mark_weak_grading(Json& criteria, std::int64_t mission) {
  if (!criteria.is_array()) return false;
  bool any = false;
  for (auto& c : criteria) {
    if (!c.is_object()) continue;
    auto check = c.find("check");
    // A criterion without a text check is rated as an empty command, which has no weakness, so a
    // `weak` mark left from an earlier check is removed.
    std::string command = check != c.end() && check->is_string() ? check->get<std::string>() : std::string();
    Json names = Json::array();
    for (int code : weak_grading_reasons(command)) names.push_back(kWeaknessNames[code]);
    auto trust_it = c.find("trust");
    Json trust = trust_it != c.end() && trust_it->is_object() ? *trust_it : Json::object();
    std::optional<Json> old;
    // The old mark is copied before `trust` is altered, because the change test below compares
    // against it.
    if (auto w = trust.find("weak"); w != trust.end()) old = *w;
    if (names.empty())
      trust.erase("weak");
    else
      trust["weak"] = names;
    // Only a difference in `weak` counts as a change, so rating the same criteria again returns
    // false and logs nothing.
    bool changed = names.empty() ? old.has_value() : (!old || *old != names);
    if (changed && !names.empty()) {
      std::vector<std::string> list = names.get<std::vector<std::string>>();
      std::int64_t id = c.contains("id") && c["id"].is_number_integer() ? c["id"].get<std::int64_t>() : 0;
      system::log_line("mission", fmt::format("{} criterion {} check `{}` has weak grading: {}", mission, id, command,
                                              fmt::join(list, ", ")));
    }
    if (trust.empty())
      c.erase("trust");
    else
      c["trust"] = std::move(trust);
    any = any || changed;
  }
  return any;
}

bool rate_check_trust(std::vector<hub::Criterion>& criteria, std::int64_t mission) {
  Json list = Json::array();
  for (const auto& criterion : criteria) {
    // Each criterion gives one item in the same order, and marking removes no items, so index `i`
    // means the same criterion in both lists below.
    Json item = Json::object();
    item["id"] = criterion.id;
    if (criterion.check) item["check"] = *criterion.check;
    if (const Json* trust = criterion.extra.find("trust")) item["trust"] = *trust;
    list.push_back(std::move(item));
  }
  // Without a change the typed criteria are left untouched.
  if (!mark_weak_grading(list, mission)) return false;
  for (std::size_t i = 0; i < criteria.size(); ++i) {
    auto trust = list[i].find("trust");
    if (trust == list[i].end())
      criteria[i].extra.remove("trust");
    else
      criteria[i].extra.set("trust", *trust);
  }
  return true;
}

}  // namespace bm::mission
