/*
 * Turns a message into one plain line and reports which kinds of content it took off. One pass
 * after another rewrites the same string: lines lose their marks and are joined, then emoji,
 * dashes, greetings, closings and repeated marks go, and spacing is tidied last without a label.
 * The order matters, because the greeting and closing patterns are anchored to the two ends of the
 * joined text and would miss behind a heading mark or an emoji. If nothing is left, the trimmed
 * input comes back with no labels. Compiled patterns are kept for the life of the process and
 * shared between calls under a lock.
 */
#include "writing/message_polish.h"

#include <re2/re2.h>
#include <utf8proc.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>

#include "system/korean_particles.h"
#include "system/language.h"
#include "system/text.h"

namespace bm::mcp {
namespace {

// The triggers are lower-case texts looked for before the regex, so a message without them never
// compiles or runs it. They must cover every alternative of the regex, or the uncovered one never
// gets a chance to match.
struct Pattern {
  const char* regex;
  std::vector<std::string_view> triggers;
};

// Case-insensitive, \s and \p{L} over UTF-8 text.
const RE2& compiled(const char* regex) {
  static std::mutex lock;
  // The key is the address of the pattern, not its characters. That works because the callers pass
  // string literals from static tables, whose addresses stay the same.
  static std::map<const char*, std::unique_ptr<RE2>> cache;
  std::lock_guard guard(lock);
  // Map nodes do not move on later inserts and no entry is erased, so the returned reference stays
  // valid after the lock is released.
  auto& slot = cache[regex];
  if (!slot) {
    RE2::Options options;
    options.set_case_sensitive(false);
    options.set_log_errors(false);
    slot = std::make_unique<RE2>(regex, options);
  }
  return *slot;
}

// The patterns run in this order on the same text, so "Hi team, quick update: done" loses "Hi
// team, " and then "quick update: ", leaving "done". The first, second and last need a punctuation
// mark after the greeting, which keeps a sentence that merely begins with such a word; the Korean,
// Japanese and Chinese ones do not.
const std::array<Pattern, 6>& greetings() {
  static const std::array<Pattern, 6> list = {{
      {R"(^(?:hi|hello|hey|greetings|good (?:morning|afternoon|evening))(?:\s+[\p{L}]+){0,2}\s*[,!.:]\s*)",
       {"hi", "hello", "hey", "greetings", "good "}},
      {R"(^(?:great news|good news|quick update|update)\s*[,!.:]\s*)",
       {"great news", "good news", "quick update", "update"}},
      {R"(^안녕하세요[.!,~\s]*)", {"안녕하세요"}},
      {R"(^(?:お疲れ様です|お疲れさまです|こんにちは)[。、！!\s]*)", {"お疲れ", "こんにちは"}},
      {R"(^(?:大家好|你好|您好)[，。！!,\s]*)", {"大家好", "你好", "您好"}},
      {R"(^(?:hola|bonjour|salut|hallo|guten tag|ciao|olá|oi|привет|здравствуйте)(?:\s+[\p{L}]+){0,1}\s*[,!.:]\s*)",
       {"hola", "bonjour", "salut", "hallo", "guten tag", "ciao", "olá", "oi", "привет", "здравствуйте"}},
  }};
  return list;
}

// Thanks come first because they tend to stand last: "Done. Hope this helps! Thanks!" loses
// "Thanks!", and only then does "Hope this helps!" touch the end, where the second pattern can
// match it.
const std::array<Pattern, 5>& closings() {
  static const std::array<Pattern, 5> list = {{
      {R"(\s*(?:thanks|thank you)(?:\s+[\p{L}]+){0,1}\s*[!.]*$)", {"thanks", "thank you"}},
      {R"(\s*(?:let me know if you have any questions|hope this helps)\s*[!.]*$)",
       {"let me know if you have any questions", "hope this helps"}},
      {R"(\s*감사합니다[.!~]*$)", {"감사합니다"}},
      {R"(\s*(?:よろしくお願いします|ありがとうございます)[。！!]*$)", {"よろしくお願いします", "ありがとうございます"}},
      {R"(\s*(?:谢谢|謝謝)[。！!]*$)", {"谢谢", "謝謝"}},
  }};
  return list;
}

// The code points of UTF-8 text with their byte spans.
struct Cp {
  char32_t cp;
  std::string_view bytes;
};
// The spans are views into the given text, so that text must outlive the result and stay unchanged
// while it is used. A byte that does not decode becomes U+FFFD with a span of one byte, so the
// loop advances and joining the spans gives back the exact input.
std::vector<Cp> code_points(std::string_view text) {
  std::vector<Cp> out;
  std::size_t at = 0;
  while (at < text.size()) {
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                              static_cast<utf8proc_ssize_t>(text.size() - at), &cp);
    if (n <= 0) {
      out.push_back({0xFFFD, text.substr(at, 1)});
      at += 1;
      continue;
    }
    out.push_back({static_cast<char32_t>(cp), text.substr(at, static_cast<std::size_t>(n))});
    at += static_cast<std::size_t>(n);
  }
  return out;
}

bool is_white(char32_t c) { return system::is_unicode_space(c); }

// Decimal digits of any script count, so a list number in full-width digits is recognised too.
bool is_digit_char(char32_t c) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ND;
}

// Emoji by the grapheme break data's pictographs, with the presentation emoji below
// U+2600, regional indicators and the joining and modifier marks.
bool is_emoji_char(char32_t c) {
  // These joiners and modifiers go along with the pictographs, so that no invisible rest of a
  // sequence stays behind. A keycap "1" loses its two marks and keeps the plain digit.
  if (c == 0x200D || c == 0x20E3 || c == 0xFE0F || (c >= 0x1F3FB && c <= 0x1F3FF)) return true;
  if (c >= 0x1F1E6 && c <= 0x1F1FF) return true;
  if (c == 0x231A || c == 0x231B || (c >= 0x23E9 && c <= 0x23EC) || c == 0x23F0 || c == 0x23F3 || c == 0x25FD ||
      c == 0x25FE)
    return true;
  // The property data also counts signs such as © and ™ as pictographs. They lie below this bound
  // and stay in the text.
  if (c < 0x2600) return false;
  return utf8proc_get_property(static_cast<utf8proc_int32_t>(c))->boundclass ==
         UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC;
}

bool is_mark(char32_t c) { return c == '!' || c == '?' || c == 0xFF01 || c == 0xFF1F; }

// The configured language decides, not the language of the message. The Chinese and Japanese
// commas take no space after them.
std::string dash_separator() {
  std::string_view code = system::normalize_language(system::configured_language()).code;
  if (code == "zh-Hans" || code == "zh-Hant" || code == "zh-HK") return "，";
  if (code == "ja") return "、";
  return ", ";
}

std::string_view trim_blanks(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

// Heading and list marks off one line; true when it changed.
bool strip_line_marks(std::string& line) {
  bool changed = false;
  std::size_t hashes = 0;
  while (hashes < line.size() && line[hashes] == '#') ++hashes;
  // A heading needs one to six hashes and then white space, so "#42" and a line of seven hashes
  // stay as they are.
  if (hashes >= 1 && hashes <= 6 && hashes < line.size()) {
    auto rest = code_points(std::string_view(line).substr(hashes));
    std::size_t skip = 0;
    for (const auto& c : rest) {
      if (!is_white(c.cp)) break;
      skip += c.bytes.size();
    }
    if (skip > 0) {
      line.erase(0, hashes + skip);
      changed = true;
    }
  }
  // Taking off a heading mark can leave nothing, and cps[0] below needs at least one code point.
  if (line.empty()) return changed;
  auto cps = code_points(line);
  std::size_t marker = 0;
  if (cps[0].cp == '*' || cps[0].cp == '+' || cps[0].cp == '-' || cps[0].cp == 0x2022) {
    marker = cps[0].bytes.size();
  } else {
    std::size_t i = 0, bytes = 0;
    while (i < cps.size() && is_digit_char(cps[i].cp)) bytes += cps[i++].bytes.size();
    // The 1 is the single byte of the dot or bracket. For "12. Build" the marker is 3 bytes and
    // the space 1, so 4 bytes go and "Build" stays.
    if (i > 0 && i < cps.size() && (cps[i].cp == '.' || cps[i].cp == ')')) marker = bytes + 1;
  }
  if (marker == 0) return changed;
  auto after = code_points(std::string_view(line).substr(marker));
  std::size_t skip = 0;
  for (const auto& c : after) {
    if (!is_white(c.cp)) break;
    skip += c.bytes.size();
  }
  // Without white space after it the marker belongs to the text: "-5" and "3.5 ms" are left alone.
  if (skip == 0) return changed;
  line.erase(0, marker + skip);
  return true;
}

void add(std::vector<std::string>& labels, const char* label) { labels.emplace_back(label); }

}  // namespace

PolishedText polish_message_text(std::string_view input) {
  std::string fallback(system::trim(input));
  std::vector<std::string> labels;

  // Lines and Markdown.
  bool markdown = false;
  std::vector<std::string> kept;
  // A view into fallback, which therefore must not change while the lines are read.
  std::string_view rest = fallback;
  while (true) {
    std::size_t lf = rest.find('\n');
    std::string_view raw = rest.substr(0, lf);
    if (lf != std::string_view::npos && raw.ends_with('\r')) raw.remove_suffix(1);
    std::string line(trim_blanks(raw));
    bool had_text = !line.empty();
    markdown |= strip_line_marks(line);
    if (line.empty()) {
      markdown |= had_text;
    } else {
      kept.push_back(std::move(line));
    }
    // Tested after the line was handled, so the last line counts even without a line feed.
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  std::string text;
  for (const auto& line : kept) {
    if (!text.empty()) text += ' ';
    text += line;
  }
  // Each pair is deleted wherever it stands, without looking for a partner. The search resumes at
  // the same position, so "****" goes in two steps. Single marks inside a line stay.
  for (std::string_view doubled : {"**", "__", "~~"})
    for (std::size_t at = text.find(doubled); at != std::string::npos; at = text.find(doubled, at)) {
      text.erase(at, 2);
      markdown = true;
    }
  if (markdown) add(labels, "markdown");

  // Emoji.
  {
    std::string out;
    bool removed = false;
    for (const auto& c : code_points(text)) {
      if (is_emoji_char(c.cp)) {
        removed = true;
        continue;
      }
      out.append(c.bytes);
    }
    if (removed) add(labels, "emoji");
    text = std::move(out);
  }

  // Dashes, with the white space around them, become the language's separator.
  {
    // The code points point into text, so the result is built in a separate string and text is
    // replaced only at the end.
    auto cps = code_points(text);
    auto is_dash = [](char32_t c) { return c == 0x2013 || c == 0x2014 || c == 0x2015; };
    bool any = false;
    std::string out;
    std::string separator = dash_separator();
    for (std::size_t i = 0; i < cps.size();) {
      if (!is_dash(cps[i].cp)) {
        out.append(cps[i].bytes);
        ++i;
        continue;
      }
      // For "done — next" in English, the space already written is taken back, ", " is added and
      // the space after the dash is skipped, which gives "done, next". A dash at the very start
      // leaves a separator that the last pass removes.
      any = true;
      while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
      std::size_t j = i + 1;
      // Two horizontal bars in a row are one dash and give one separator.
      if (cps[i].cp == 0x2015 && j < cps.size() && cps[j].cp == 0x2015) ++j;
      while (j < cps.size() && is_white(cps[j].cp)) ++j;
      out += separator;
      i = j;
    }
    if (any) add(labels, "dash");
    text = std::move(out);
  }

  auto lowered = [&] { return system::to_lower(text); };
  // Greetings at the start.
  {
    // The replacement is empty, so a match always shortens the text and comparing sizes is enough
    // to detect one.
    std::size_t before = text.size();
    for (const auto& p : greetings()) {
      // Lowered again for each pattern, as the previous one may have changed the text. The named
      // string also keeps the view below alive.
      std::string low = lowered();
      std::string_view head = system::trim(low);
      bool triggered = false;
      for (auto t : p.triggers) triggered |= head.starts_with(t);
      if (triggered) RE2::GlobalReplace(&text, compiled(p.regex), "");
    }
    if (text.size() != before) add(labels, "greeting");
  }
  // Closings at the end.
  {
    std::size_t before = text.size();
    for (const auto& p : closings()) {
      std::string low = lowered();
      bool triggered = false;
      // The trigger may stand anywhere; the end anchor of the regex decides. "Thanks to the cache
      // it is fast" passes this test and is not cut.
      for (auto t : p.triggers) triggered |= low.find(t) != std::string::npos;
      if (triggered) RE2::GlobalReplace(&text, compiled(p.regex), "");
    }
    if (text.size() != before) add(labels, "closing");
  }
  // A run of marks keeps its first.
  {
    std::string out;
    bool doubled = false, last_mark = false;
    for (const auto& c : code_points(text)) {
      bool mark = is_mark(c.cp);
      // Any mark after another is dropped, not just an equal one: "Really?!" becomes "Really?".
      if (mark && last_mark) {
        doubled = true;
        continue;
      }
      last_mark = mark;
      out.append(c.bytes);
    }
    if (doubled) add(labels, "marks");
    text = std::move(out);
  }
  // Runs of blanks, white space before punctuation, separators at the start.
  {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      bool blank = text[i] == ' ' || text[i] == '\t';
      // Works on bytes, since a space or tab never occurs inside a multi-byte UTF-8 sequence. A
      // single tab is not a run and is copied unchanged.
      if (blank && i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t')) {
        std::size_t j = i;
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
        out += ' ';
        i = j - 1;
        continue;
      }
      out += text[i];
    }
    text = std::move(out);
    auto cps = code_points(text);
    auto is_punct = [](char32_t c) {
      return c == '!' || c == ',' || c == '.' || c == ':' || c == ';' || c == '?' || c == 0xFF01 || c == 0xFF0C ||
             c == 0xFF1F || c == 0x3001 || c == 0x3002;
    };
    std::string tight;
    for (std::size_t i = 0; i < cps.size();) {
      if (is_white(cps[i].cp)) {
        std::size_t j = i;
        while (j < cps.size() && is_white(cps[j].cp)) ++j;
        // White space is dropped only when punctuation follows, so "done ." becomes "done." while
        // "done now" keeps its space.
        if (j < cps.size() && is_punct(cps[j].cp)) {
          i = j;
          continue;
        }
        for (; i < j; ++i) tight.append(cps[i].bytes);
        continue;
      }
      tight.append(cps[i].bytes);
      ++i;
    }
    auto lead = code_points(tight);
    std::size_t skip = 0;
    // Removals can leave a comma or colon in front. Exclamation and question marks are not in this
    // set and stay.
    for (const auto& c : lead) {
      bool separator = is_white(c.cp) || c.cp == ',' || c.cp == '.' || c.cp == ':' || c.cp == ';' || c.cp == 0x3001 ||
                       c.cp == 0x3002 || c.cp == 0xFF0C;
      if (!separator) break;
      skip += c.bytes.size();
    }
    text = tight.substr(skip);
  }
  std::string_view trimmed = system::trim(text);
  // A message of nothing but an emoji ends here and is returned as it came, so the labels
  // collected so far are dropped with the cleaned text.
  if (trimmed.empty()) return {fallback, {}};
  // Korean particles depend on the sound before them, which the removals may have changed, so they
  // are fixed last.
  return {system::fix_korean_particles(trimmed), std::move(labels)};
}

}  // namespace bm::mcp
