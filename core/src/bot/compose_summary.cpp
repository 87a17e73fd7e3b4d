/*
 * Turns the lines a bot watch gathered into text for a channel without calling a model, and tells
 * when a model should write it instead. summary_needs_model is that gate: it tests the language
 * and the total size first, then looks into each line. deterministic_watch_summary runs the lines
 * through humanize_event_line, drops repeats, joins the sentences and polishes the result.
 * compose_watch_alert and took_on_note build on the same two helpers, humanize_event_line and
 * polish_bot_message. Nothing is kept between calls.
 */
#include "bot/compose_summary.h"

#include <fmt/format.h>

#include <set>

#include "bot/compose_event.h"
#include "bot/message_chars.h"
#include "bot/message_jargon.h"
#include "bot/message_polish.h"
#include "system/log.h"
#include "system/stock_phrases.h"
#include "system/text.h"
#include "system/text_polish.h"

namespace bm::bot {
namespace {

constexpr std::size_t kSummaryLines = 3;
constexpr std::size_t kSummaryChars = 280;

bool is_hangul(char32_t c) { return c >= 0xAC00 && c <= 0xD7A3; }
// The ranges are Cyrillic, Arabic, CJK ideographs, and Hiragana with Katakana. Hangul is left out
// because whether it counts as foreign depends on the reader's language.
bool is_foreign_script(char32_t c) {
  return (c >= 0x0400 && c <= 0x04FF) || (c >= 0x0600 && c <= 0x06FF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0x3040 && c <= 0x30FF);
}
bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// Takes the bare code or one with a region, such as "en-US"; a dangling "en-" passes as well,
// since three characters are enough.
bool plain_language(std::string_view code) {
  if (code == "en" || code == "ko") return true;
  return code.size() >= 3 && (code.starts_with("en-") || code.starts_with("ko-"));
}

// The part of a watched line that carries its words, without the source's own prefix.
std::string line_body(std::string_view raw) {
  std::string_view line = system::trim(raw);
  // Gives the trimmed text behind the first mark, or the whole line when the mark is absent, so a
  // line without the expected prefix shape keeps its words.
  auto after = [&](char mark) -> std::string {
    std::size_t at = line.find(mark);
    return at == std::string_view::npos ? std::string(line) : std::string(system::trim(line.substr(at + 1)));
  };
  // "probe exited 1: disk full" gives "disk full". Without a colon there is only an exit code and
  // no prose, so the body is empty and the language checks find nothing in it.
  if (line.size() > 12 && line.starts_with("probe exited ")) {
    std::string_view rest = line.substr(13);
    std::size_t colon = rest.find(':');
    return colon == std::string_view::npos ? std::string() : std::string(system::trim(rest.substr(colon + 1)));
  }
  if (line.starts_with('#')) return after(':');
  if (line.starts_with('[')) return after(']');
  return std::string(line);
}

// Mostly English words with little Hangul: a Korean reader needs it translated.
bool english_heavy(std::string_view body) {
  // Links go first, or the Latin letters of an address would count as English words.
  std::u32string chars = system::to_utf32(strip_bare_urls(body));
  std::size_t letters = 0, hangul = 0, words = 0, run = 0;
  bool lower = false;
  auto end_run = [&] {
    // A word needs three letters in a row with a lower-case one among them, so "on" and "API" do
    // not count.
    if (run >= 3 && lower) ++words;
    run = 0;
    lower = false;
  };
  for (char32_t c : chars) {
    if (is_hangul(c)) ++hangul;
    if (is_ascii_letter(c)) {
      ++letters;
      ++run;
      if (c >= U'a' && c <= U'z') lower = true;
    } else {
      end_run();
    }
  }
  // A word that ends the text has no character after it to close it, so it is closed here.
  end_run();
  // "build failed on main again" has 22 letters, no Hangul and four counted words, so it is
  // English-heavy; with only three counted words it would not be.
  return 2 * hangul < letters && words > 3;
}

// Returns the foreign count, then the Hangul count. With `hangul_is_foreign` a Hangul character
// adds to both, which is how an English reader's check catches Korean text.
std::pair<std::size_t, std::size_t> script_counts(std::string_view body, bool hangul_is_foreign) {
  std::size_t foreign = 0, hangul = 0;
  for (char32_t c : system::to_utf32(strip_bare_urls(body))) {
    if (is_hangul(c)) {
      ++hangul;
      if (hangul_is_foreign) ++foreign;
    } else if (is_foreign_script(c)) {
      ++foreign;
    }
  }
  return {foreign, hangul};
}

bool has_end_mark(std::string_view sentence) {
  for (std::string_view mark : {".", "!", "?", "…", "。", "！", "？"})
    if (sentence.ends_with(mark)) return true;
  return false;
}

}  // namespace

bool summary_needs_model(const std::vector<std::string>& lines, std::string_view language) {
  // With nothing to say there is nothing for a model to write, whatever the language.
  if (lines.empty()) return false;
  if (!plain_language(language)) return true;
  if (lines.size() > kSummaryLines) return true;
  std::size_t chars = 0;
  for (const auto& line : lines) chars += system::utf8_char_count(line);
  if (chars > kSummaryChars) return true;
  const bool korean = is_korean_code(language);
  for (const auto& raw : lines) {
    std::string body = line_body(raw);
    if (korean) {
      if (english_heavy(body)) return true;
      auto [foreign, hangul] = script_counts(body, false);
      // Needs at least four foreign characters that outnumber Hangul by more than two to one: four
      // against one asks for a model, four against two does not.
      if (2 * hangul < foreign && foreign > 3) return true;
    } else {
      std::string_view line = raw;
      // This looks at the raw line, not the body, because the prefix and the line breaks count
      // toward how long the probe output is.
      if (line.size() > 11 && line.starts_with("probe exited") &&
          (line.find('\n') != std::string_view::npos || system::utf8_char_count(line) > 160))
        return true;
      if (script_counts(body, true).first > 3) return true;
    }
    if (!system::stock_phrases_doc(body, language).empty()) return true;
    if (strip_shell_commands(body).second) return true;
    if (strip_step_numbers(body).second) return true;
  }
  return false;
}

std::string deterministic_watch_summary(const std::vector<std::string>& lines, std::string_view language) {
  if (lines.empty()) return {};
  const bool korean = is_korean_code(language);
  std::vector<std::string> sentences;
  std::set<std::string> seen;
  for (const auto& line : lines) {
    std::string sentence = humanize_event_line(line, korean);
    // Repeats are found on the finished sentence in lower case, so different raw lines that read
    // the same are said once; the first one keeps its place.
    if (sentence.empty() || !seen.insert(system::to_lower(sentence)).second) continue;
    sentences.push_back(std::move(sentence));
  }
  if (sentences.empty()) return {};
  std::string text, more;
  if (sentences.size() == 1) {
    text = sentences.front();
  } else {
    for (std::size_t i = 0; i < sentences.size() && i < kSummaryLines; ++i) {
      if (i) text += ' ';
      text += sentences[i];
      // Sentences that lack an end mark get a full stop, so they stay apart once joined by spaces.
      if (!has_end_mark(sentences[i])) text += '.';
    }
    // Five distinct sentences show three and give " (2 more)".
    if (sentences.size() > kSummaryLines)
      more = korean ? fmt::format(" (외 {}건)", sentences.size() - kSummaryLines)
                    : fmt::format(" ({} more)", sentences.size() - kSummaryLines);
  }
  // The count of the sentences left out would be taken for a fourth sentence and
  // dropped by the three-sentence rule, so it joins after polishing, within the limit.
  std::string polished = polish_bot_message(text, language).text;
  if (!more.empty())
    polished = truncate_chars(polished, kSummaryChars - system::utf8_char_count(more)) + more;
  system::log_line("bot", fmt::format("bot watch say humanized ({}): {} line(s) -> {} chars", language, lines.size(),
                                      system::utf8_char_count(polished)));
  return polished;
}

// The title comes from the first line alone and is cut to 80 characters, while the body covers all
// the lines. A generic title naming the bot steps in when there is no line or the first one yields
// no sentence.
WatchAlert compose_watch_alert(std::string_view bot_name, const std::vector<std::string>& lines,
                               std::string_view language) {
  const bool korean = is_korean_code(language);
  std::string source = lines.empty() ? std::string() : humanize_event_line(lines.front(), korean);
  if (source.empty())
    source = korean ? fmt::format("@{} 감시 알림", bot_name) : fmt::format("@{} watch alert", bot_name);
  return {truncate_chars(polish_bot_message(source, language).text, 80), deterministic_watch_summary(lines, language)};
}

std::string took_on_note(const std::vector<std::string>& lines, std::string_view language) {
  const bool korean = is_korean_code(language);
  // The sentence is cut to 120 characters before the lead-in is put in front, so the lead-in does
  // not use up that limit.
  std::string first = lines.empty() ? std::string() : truncate_chars(humanize_event_line(lines.front(), korean), 120);
  std::string note;
  if (!first.empty())
    note = korean ? fmt::format("감시 조건이 맞아 작업을 맡았습니다: {}", first)
                  : fmt::format("My watch matched, so I took this on: {}", first);
  else
    note = korean ? "감시 조건이 맞아 작업을 맡았습니다." : "My watch matched, so I took this on.";
  return polish_bot_message(note, language).text;
}

}  // namespace bm::bot
