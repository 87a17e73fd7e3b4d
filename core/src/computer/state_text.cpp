/*
 * Turns a snapshot into plain text lines and serves them as a bounded page, as the lines holding
 * some words, as the sections of matching windows, or as the change since an earlier read.
 * state_lines builds the list, header first, and the paging, searching and diffing functions work
 * on such a list, not on the snapshot. They read the structure back from the text, so leading
 * blanks, the "row" and "window " prefixes and the header at index 0 are a shared format. Nothing
 * is kept between calls: the caller holds the old lines for a diff.
 */
#include "computer/state_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>

#include "computer/snapshot.h"
#include "system/text.h"

namespace bm::computer {

namespace {

// Lengths are counted in UTF-8 characters, not bytes, so accented text does not use up a page
// sooner than plain text.
std::size_t chars(std::string_view text) { return system::utf8_char_count(text); }

// Tabs do not count here: state_body_lines indents with two blanks a level, so 4 blanks mean level
// 2.
std::size_t leading_blanks(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

std::string_view without_leading_space(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
  return line.substr(n);
}

// The colon or bracket is part of the test, so "rowing: club" is not taken for a table row.
bool is_row_line(std::string_view line) {
  auto rest = without_leading_space(line);
  return rest.starts_with("row:") || rest.starts_with("row [");
}

std::string read_on_line(std::size_t rest, const std::string& tool, std::size_t next) {
  return fmt::format("({} more lines: call {} with from: {} to read on, or with find: \"words\" for the lines that hold them)", rest,
                     tool, next);
}

// A line that only moved to another depth counts as unchanged in a diff.
bool same_line(const std::string& a, const std::string& b) { return without_leading_space(a) == without_leading_space(b); }

// A '-' step fills old_line, a '+' step new_line, and a ' ' step both, as the two may differ in
// leading blanks.
struct Step {
  char op;  // ' ', '-', '+'
  std::string old_line, new_line;
};

// Renders one run of changes between unchanged lines. Equal counts read as updates with the new
// text alone, so 2 removed and 2 added give two "~" lines. Pure removals need no place. Any other
// mix starts with the unchanged line before the run, to show where the new lines stand.
void render_change_group(const std::vector<Step>& group, const std::optional<std::string>& context, std::vector<std::string>& out) {
  if (group.empty()) return;
  std::size_t added = 0, removed = 0;
  for (const auto& s : group) (s.op == '+' ? added : removed)++;
  if (added == removed) {
    for (const auto& s : group)
      if (s.op == '+') out.push_back("~ " + s.new_line);
    return;
  }
  if (added == 0) {
    for (const auto& s : group) out.push_back("- " + s.old_line);
    return;
  }
  out.push_back(context ? "  " + *context : "  (at the top)");
  for (const auto& s : group) out.push_back(s.op == '-' ? "- " + s.old_line : "+ " + s.new_line);
}

}  // namespace

std::string state_header_line(const AppSnapshot& s) { return s.app + " | window: " + s.window_title.value_or("-"); }

std::vector<std::string> state_body_lines(const AppSnapshot& s) {
  std::vector<std::string> body;
  if (s.cut) body.emplace_back("(the tree was cut at the node limit; some elements are missing)");
  if (!s.lines.empty()) {
    // The indent stops at 6 levels, so a line at level 20 starts with 12 blanks, not 40.
    for (const auto& line : s.lines) body.push_back(std::string(2 * std::min(line.indent, 6u), ' ') + line.text);
    if (s.elements.empty()) body.emplace_back("(no actionable elements exposed through accessibility)");
    return body;
  }
  for (const auto& e : s.elements) body.push_back(element_line(e, false) + (e.container.empty() ? "" : " in \"" + e.container + "\""));
  if (s.elements.empty()) body.emplace_back("(no actionable elements exposed through accessibility)");
  if (!s.texts.empty()) {
    body.emplace_back("visible text:");
    for (const auto& t : s.texts) body.push_back("  " + t);
  }
  return body;
}

StateLines state_lines(const AppSnapshot& s) {
  StateLines lines{state_header_line(s)};
  auto body = state_body_lines(s);
  lines.insert(lines.end(), body.begin(), body.end());
  return lines;
}

// From 0 the page folds long runs of rows; any other start prints the lines as they are, so rows
// hidden by a fold can be read from the number its note gives.
std::string render_state_page(const StateLines& lines, std::size_t from, const std::string& tool) {
  const std::size_t n = lines.size();
  std::vector<std::string> out;
  if (from == 0) {
    // Pairs a text with the index of the line it stands for, so a cut can still name the place to
    // read on from after folding.
    std::vector<std::pair<std::string, std::size_t>> entries;
    for (std::size_t i = 0; i < n;) {
      if (!is_row_line(lines[i])) {
        entries.emplace_back(lines[i], i);
        ++i;
        continue;
      }
      std::size_t blanks = leading_blanks(lines[i]), q = i + 1;
      while (q < n && is_row_line(lines[q]) && leading_blanks(lines[q]) == blanks) ++q;
      if (q - i <= kRowRunKeep) {
        for (std::size_t k = i; k < q; ++k) entries.emplace_back(lines[k], k);
      } else {
        for (std::size_t k = i; k < i + 10; ++k) entries.emplace_back(lines[k], k);
        entries.emplace_back(fmt::format("{}({} more rows: call {} with find: \"words\" to search, or from: {} to read on)",
                                         std::string(blanks, ' '), q - i - 15, tool, i + 10),
                             i + 10);
        for (std::size_t k = q - 5; k < q; ++k) entries.emplace_back(lines[k], k);
      }
      i = q;
    }
    std::size_t size = 0, emitted = 0, e = 0;
    for (; e < entries.size(); ++e) {
      std::size_t c = chars(entries[e].first);
      if (emitted == kMaxPageLines) break;
      // The first line goes in whatever its length; the extra 1 is its line break.
      if (emitted > 0 && size + c + 1 >= kPageCharBudget) break;
      out.push_back(entries[e].first);
      size += c + 1;
      ++emitted;
    }
    if (e < entries.size()) {
      std::size_t h = entries[e].second;
      out.push_back(read_on_line(h > n ? 0 : n - h, tool, h));
    }
  } else {
    std::size_t start = std::min(from, n), next = start, size = 0;
    out.push_back(fmt::format("(from line {} of {})", start, n));
    while (next < n && next - start < kMaxPageLines) {
      std::size_t c = chars(lines[next]);
      // At least one line is taken, so reading on moves forward even past a line longer than the
      // budget.
      if (next > start && size + c + 1 >= kPageCharBudget) break;
      out.push_back(lines[next]);
      size += c + 1;
      ++next;
    }
    if (next < n) out.push_back(read_on_line(n - next, tool, next));
  }
  std::string reply;
  for (std::size_t i = 0; i < out.size(); ++i) reply += (i ? "\n" : "") + out[i];
  return reply;
}

std::vector<std::string> find_state_lines(const std::string& find, const StateLines& lines) {
  std::string words = system::collapse_white_space(system::to_lower(find));
  // An empty search text would be found in every line, so it returns nothing instead.
  if (words.empty()) return {};
  std::set<std::size_t> taken;
  std::size_t matches = 0;
  bool more = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (system::to_lower(lines[i]).find(words) == std::string::npos) continue;
    // Tested when a further match turns up, so exactly 120 matches bring no closing note.
    // Enclosing lines do not count towards the limit.
    if (matches == kMaxFindMatches) {
      more = true;
      break;
    }
    ++matches;
    taken.insert(i);
    std::size_t level = leading_blanks(lines[i]);
    // Climbs to the enclosing lines: from a match with 4 blanks it takes the nearest earlier line
    // with fewer, say 2, then the nearest with 0, and passes over siblings. An empty line ends the
    // climb.
    for (std::size_t j = i; j-- > 0 && level > 0;) {
      if (lines[j].empty()) {
        taken.insert(j);
        level = 0;
      } else if (leading_blanks(lines[j]) < level) {
        taken.insert(j);
        level = leading_blanks(lines[j]);
      }
    }
  }
  std::vector<std::string> result;
  // The set is sorted and holds an index once, so lines keep their order and a shared parent
  // appears once.
  for (auto i : taken) result.push_back(lines[i]);
  if (more) result.push_back(fmt::format("(more lines hold these words; only the first {} are shown)", kMaxFindMatches));
  return result;
}

std::optional<StateLines> filter_window_lines(const StateLines& lines, const std::optional<std::string>& window_title,
                                              const std::string& filter) {
  // Skips the header; the min keeps the start in range for an empty list.
  bool sections = std::any_of(lines.begin() + std::min<std::size_t>(1, lines.size()), lines.end(),
                              [](const std::string& l) { return l.size() >= 7 && l.starts_with("window "); });
  if (!sections) {
    if (system::to_lower(window_title.value_or("")).find(filter) != std::string::npos) return lines;
    return std::nullopt;
  }
  StateLines result{lines[0]};
  bool current = false, matched = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    // Indented lines follow the section opened last; an empty line or another line at column 0
    // closes it.
    if (l.empty()) {
      current = false;
    } else if (l[0] == ' ') {
      if (current) result.push_back(l);
    } else if (l.size() < 7) {
      current = false;
    } else if (l.starts_with("window ")) {
      std::string_view title = std::string_view(l).substr(7);
      while (title.starts_with('"')) title.remove_prefix(1);
      while (title.ends_with('"')) title.remove_suffix(1);
      current = system::to_lower(title).find(filter) != std::string::npos;
      if (current) {
        result.push_back(l);
        matched = true;
      }
    } else {
      current = false;
    }
  }
  if (!matched) return std::nullopt;
  return result;
}

std::optional<std::pair<std::string, bool>> diff_line_ops(const StateLines& a, const StateLines& b) {
  if (a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same_line)) return std::nullopt;
  std::size_t u = 0;
  while (u < a.size() && u < b.size() && same_line(a[u], b[u])) ++u;
  // Bounded by what the prefix left, so no line is counted twice: from [x] to [x, x] u is 1 and s
  // stays 0, leaving one added line.
  std::size_t s = 0;
  while (s < a.size() - u && s < b.size() - u && same_line(a[a.size() - 1 - s], b[b.size() - 1 - s])) ++s;
  std::size_t m = a.size() - u - s, n = b.size() - u - s;
  std::vector<Step> steps;
  // A middle of 700 by 600 lines would need 420000 cells, over the limit, so it is given as all
  // removed, then all added.
  if (m * n > kDiffTableLimit || m == 0 || n == 0) {
    for (std::size_t i = 0; i < m; ++i) steps.push_back({'-', a[u + i], {}});
    for (std::size_t j = 0; j < n; ++j) steps.push_back({'+', {}, b[u + j]});
  } else {
    // t[i][j] is the largest number of lines the two rests from i and j share in order. It is
    // filled from the end because a cell needs its neighbours below and to the right; the extra
    // row and column stay 0.
    std::vector<std::vector<unsigned>> t(m + 1, std::vector<unsigned>(n + 1, 0));
    for (std::size_t i = m; i-- > 0;)
      for (std::size_t j = n; j-- > 0;)
        t[i][j] = same_line(a[u + i], b[u + j]) ? t[i + 1][j + 1] + 1 : std::max(t[i + 1][j], t[i][j + 1]);
    std::size_t i = 0, j = 0;
    while (i < m && j < n) {
      if (same_line(a[u + i], b[u + j])) {
        steps.push_back({' ', a[u + i], b[u + j]});
        ++i, ++j;
      } else if (t[i + 1][j] < t[i][j + 1]) {
        steps.push_back({'+', {}, b[u + j]});
        ++j;
      } else {
        steps.push_back({'-', a[u + i], {}});
        ++i;
      }
    }
    for (; i < m; ++i) steps.push_back({'-', a[u + i], {}});
    for (; j < n; ++j) steps.push_back({'+', {}, b[u + j]});
  }
  std::size_t changed = std::count_if(steps.begin(), steps.end(), [](const Step& st) { return st.op != ' '; });
  // A replaced line counts as two changes. 90 new lines allow 30, while 20 lines still allow 12.
  bool too_many = changed > std::max<std::size_t>(12, b.size() / 3);
  std::optional<std::string> context;
  if (u > 0) context = b[u - 1];
  std::vector<std::string> out;
  std::vector<Step> group;
  for (const auto& st : steps) {
    if (st.op == ' ') {
      render_change_group(group, context, out);
      group.clear();
      context = st.new_line;
    } else {
      group.push_back(st);
    }
  }
  // The trimmed suffix adds no step, so a run at the end of the middle is still waiting here.
  render_change_group(group, context, out);
  std::string text;
  for (std::size_t k = 0; k < out.size(); ++k) text += (k ? "\n" : "") + out[k];
  return std::pair{text, too_many};
}

StateDiff diff_state_lines(const StateLines& old_lines, const StateLines& new_lines) {
  auto ops = diff_line_ops(old_lines, new_lines);
  if (!ops) return {StateDiff::Kind::Unchanged, {}};
  if (ops->second) return {StateDiff::Kind::TooMany, {}};
  const std::string prefix = "changed since your last read (~ updated, - gone, + new; the rest is as it was):\n";
  std::size_t whole = 0;
  for (const auto& l : new_lines) whole += chars(l) + 1;
  // A change text as long as the full state would save nothing, so it must be shorter to be used.
  if (chars(prefix) + chars(ops->first) < whole) return {StateDiff::Kind::Changed, prefix + ops->first};
  return {StateDiff::Kind::TooMany, {}};
}

}  // namespace bm::computer
