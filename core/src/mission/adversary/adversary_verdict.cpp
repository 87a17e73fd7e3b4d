/*
 * Judges text on both sides of an adversary run: beforehand whether a diff holds enough code to be
 * worth one, afterwards what the tool's output concludes. The gate sorts each numstat path into
 * docs or code and sums the code lines. The reader finds the last verdict line and, for a failure,
 * clips the text above it. Both work on pieces from the same line splitter, and no state is kept
 * between calls.
 */
#include "mission/adversary/adversary_verdict.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "system/shell_words.h"
#include "system/text.h"
#include "system/text_scan.h"

namespace bm::mission {

namespace {

// An unsigned decimal with an optional "+"; anything else is 0.
std::uint64_t count_field(std::string_view field) {
  return system::parse_plus_unsigned<std::uint64_t>(field).value_or(0);
}

bool one_of(std::string_view word, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Drops the characters from the end, and from the front too when `both`.
std::string_view strip_chars(std::string_view text, std::string_view chars, bool both) {
  while (!text.empty() && chars.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  while (both && !text.empty() && chars.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
  return text;
}


std::string join_lines(const std::vector<std::string_view>& lines, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) { return system::split_at_any(text, "\n"); }

bool has_letter_or_digit(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    auto [cp, length] = system::code_point_at(text, at);
    if (length > 0 && system::is_alphanumeric_code_point(cp)) return true;
    // A zero length still moves on one byte; otherwise the loop would never end.
    at += length == 0 ? 1 : length;
  }
  return false;
}

bool is_docs_path(std::string_view raw) {
  std::string path(raw);
  std::replace(path.begin(), path.end(), '\\', '/');
  path = system::to_lower_ascii(path);
  // These views point into `path`, which must not change from here on.
  std::vector<std::string_view> parts;
  std::string_view rest = path;
  while (true) {
    std::size_t slash = rest.find('/');
    parts.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string_view name = parts.back();
  parts.pop_back();
  std::size_t dot = name.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);

  if (one_of(ext, {"md", "markdown", "adoc", "mdx", "rst"})) return true;
  // The whole name is compared, so `LICENSE` matches after lowercasing but `license.txt` does not
  // match here.
  if (one_of(name, {"notice", "changelog", "license", "authors"})) return true;
  if (one_of(ext, {"stringsdict", "strings", "po", "pot", "xliff", "xlf", "ftl", "arb"})) return true;
  if (parts.empty()) return false;
  bool translation_folder = std::ranges::any_of(
      parts, [](std::string_view f) { return one_of(f, {"i18n", "l10n", "lang", "locale", "locales", "translations"}); });
  if (translation_folder && one_of(ext, {"json", "yaml", "yml", "toml", "txt", "properties"})) return true;
  // A docs folder covers its files except for these code extensions: `docs/conf.ini` is docs,
  // `docs/build.rs` goes on to the site test and ends as code.
  if (std::ranges::any_of(parts, [](std::string_view f) { return f == "doc" || f == "docs"; }) &&
      !one_of(ext, {"rs", "ts", "tsx", "js", "py", "sh", "kt", "swift"}))
    return true;
  if (std::ranges::find(parts, std::string_view("site")) != parts.end())
    return one_of(ext, {"html", "htm", "txt", "json", "xml", "svg", "md"});
  return false;
}

std::optional<std::string> adversary_diff_gate(std::string_view numstat, std::uint32_t threshold) {
  std::size_t counted = 0, code_files = 0;
  std::uint64_t code_lines = 0;
  for (std::string_view line : split_lines(numstat)) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::size_t first = line.find('\t');
    // Numstat lines are added, deleted and path with tabs between; a line without two tabs is not
    // counted at all.
    if (first == std::string_view::npos) continue;
    std::size_t second = line.find('\t', first + 1);
    if (second == std::string_view::npos) continue;
    std::string path(line.substr(second + 1));
    // A rename is judged by its new name: `notes.md => notes.cpp` becomes `notes.cpp` and counts
    // as code.
    if (std::size_t arrow = path.rfind(" => "); arrow != std::string::npos) path = path.substr(arrow + 4);
    std::erase_if(path, [](char c) { return c == '{' || c == '}'; });
    ++counted;
    if (is_docs_path(path)) continue;
    ++code_files;
    // Git prints `-` for both counts of a binary file, which adds 0 lines here although the file
    // itself is counted as code.
    code_lines += count_field(line.substr(0, first)) + count_field(line.substr(first + 1, second - first - 1));
  }
  if (counted == 0) return "its diff is empty";
  if (code_files == 0)
    return fmt::format("its diff only touches docs, markdown, translations or site copy ({} file(s))", counted);
  // The threshold itself is enough: with 20, 12 added and 7 deleted lines are skipped, while 12
  // and 8 go ahead. A threshold of 0 turns this test off.
  if (code_lines < threshold)
    return fmt::format("its diff is tiny: {} changed line(s) of code in {} file(s), under {}", code_lines, code_files,
                       threshold);
  return std::nullopt;
}

std::string clip_failure_text(std::string_view text) {
  // The marker is 19 characters, so 2,981 remain of the 3,000 for kept text, and the head first
  // gets about half of that. A change to the marker must change `kRoom` too.
  constexpr std::size_t kLimit = 3000, kHeadLimit = 1490, kRoom = 2981;
  constexpr std::string_view kMarker = "\n... (omitted) ...\n";
  if (system::utf8_char_count(text) <= kLimit) return std::string(text);
  std::vector<std::string_view> lines = split_lines(text);
  std::vector<std::size_t> chars;
  for (std::string_view line : lines) chars.push_back(system::utf8_char_count(line));
  const std::size_t n = lines.size();
  // Lengths of the first k and the last m lines with the line breaks between them.
  auto head_len = [&](std::size_t k) {
    std::size_t sum = k > 0 ? k - 1 : 0;
    for (std::size_t i = 0; i < k; ++i) sum += chars[i];
    return sum;
  };
  auto tail_len = [&](std::size_t m) {
    std::size_t sum = m > 0 ? m - 1 : 0;
    for (std::size_t i = n - m; i < n; ++i) sum += chars[i];
    return sum;
  };
  // The head takes whole lines up to its half, the tail fills what is left, then the head takes
  // any room the tail could not use. With 100 lines of 100 characters, 14 head lines make 1,413,
  // 15 tail lines make 1,514, and a 15th head line would give 3,028, over 2,981. Keeping `k + m`
  // within `n` stops the two from overlapping.
  std::size_t k = 0, m = 0;
  while (k < n && head_len(k + 1) <= kHeadLimit) ++k;
  while (k + m < n && tail_len(m + 1) <= kRoom - head_len(k)) ++m;
  while (k + m < n && head_len(k + 1) + tail_len(m) <= kRoom) ++k;
  std::string out;
  if (k > 0 && m > 0) {
    out = join_lines(lines, 0, k);
    out += kMarker;
    out += join_lines(lines, n - m, n);
  } else if (k > 0) {
    out = join_lines(lines, 0, k);
    out += kMarker;
    // No tail line fitted whole, so the cut falls inside the last line.
    out += system::tail_code_points(text, kRoom - head_len(k));
  } else if (m > 0) {
    out = system::utf8_first_chars(text, kRoom - tail_len(m));
    out += kMarker;
    out += join_lines(lines, n - m, n);
  } else {
    // Neither end has a line that fits: a single line of 5,000 characters keeps its first 1,490
    // and last 1,491.
    out = system::utf8_first_chars(text, kHeadLimit);
    out += kMarker;
    out += system::tail_code_points(text, kRoom - kHeadLimit);
  }
  return out;
}

AdversaryVerdict read_adversary_verdict(std::string_view output) {
  constexpr std::string_view kMarker = "ADVERSARIAL:";
  std::optional<std::size_t> line_start;
  std::string_view verdict;
  std::size_t at = 0;
  for (std::string_view line : split_lines(output)) {
    // Markdown around the line is ignored, so `**ADVERSARIAL: FAIL**` counts, but the marker must
    // come first and in capitals.
    std::string_view stripped = strip_chars(system::trim(line), "*_` ", true);
    if (stripped.size() >= kMarker.size() && stripped.starts_with(kMarker)) {
      // A later verdict line replaces an earlier one. The offset is that of the raw line, so its
      // decoration stays out of the failure text.
      line_start = at;
      verdict = stripped.substr(kMarker.size());
    }
    at += line.size() + 1;
  }
  if (!line_start) return AdversaryNoVerdict{};
  std::string word(system::trim(verdict));
  for (char& c : word)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // Only the start of the word is compared, so `pass` and `Passed` both pass.
  if (word.size() >= 4 && word.starts_with("PASS")) return AdversaryPass{};
  if (!word.starts_with("FAIL")) return AdversaryNoVerdict{};
  std::string_view failure = system::trim(output.substr(0, *line_start));
  failure = system::trim(strip_chars(failure, "`*", false));
  // A failure needs a description: FAIL with nothing but punctuation above it is no verdict.
  if (!has_letter_or_digit(failure)) return AdversaryNoVerdict{};
  return AdversaryFail{clip_failure_text(failure)};
}

}  // namespace bm::mission
