/*
 * Takes stock greetings, filler openers and sign-offs off a message by matching its lowered text
 * against fixed phrase tables. The two stripping functions work in rounds and stop when a round
 * removes nothing, so several phrases in a row all go. They work on UTF-32, where one index is one
 * code point in any script, and match on a lowered copy but cut the original, so the rest keeps
 * its case. The two line tests compare a whole trimmed line with a table and cut nothing from the
 * caller's text.
 */
#include "bot/message_phrases.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "system/text.h"
#include "system/text_polish.h"

namespace bm::bot {
namespace {

using namespace std::string_view_literals;
using system::is_unicode_space;
using system::to_utf32;
using system::to_utf8;

// Entries are lower case because they are compared with lowered text, and list order decides which
// match is tried first. An entry that begins another must come after it, as "it is worth noting"
// does after "it is worth noting that", or the shorter one could claim the text first.
constexpr std::array kOpenings = {
    "안녕하세요"sv, "반갑습니다"sv, "수고하십니다"sv, "알려드립니다"sv, "안내드립니다"sv, "공유드립니다"sv,
    "보고드립니다"sv, "가능하시다면"sv, "참고로"sv, "또한"sv, "혹시"sv, "いつもお世話になっております"sv,
    "お疲れ様です"sv, "お疲れさまです"sv, "ご報告いたします"sv, "お知らせします"sv, "こんにちは"sv, "さらに"sv,
    "また"sv, "大家好"sv, "值得一提的是"sv, "值得注意的是"sv, "总而言之"sv, "總而言之"sv, "综上所述"sv,
    "綜上所述"sv, "温馨提示"sv, "此外"sv, "你好"sv, "您好"sv, "it is worth noting that"sv,
    "it's worth noting that"sv, "it is worth noting"sv, "it's worth noting"sv, "just a quick update"sv,
    "needless to say"sv, "that being said"sv, "good afternoon"sv, "good morning"sv, "good evening"sv,
    "in conclusion"sv, "to summarize"sv, "quick update"sv, "furthermore"sv, "great news"sv, "good news"sv,
    "greetings"sv, "moreover"sv, "update"sv, "hello"sv, "hey"sv, "fyi"sv, "hi"sv, "es ist wichtig zu beachten"sv,
    "darüber hinaus"sv, "il est important de noter"sv, "en conclusion"sv, "de plus"sv, "cabe destacar que"sv,
    "en conclusión"sv, "guten tag"sv, "здравствуйте"sv, "bonjour"sv, "привет"sv, "salut"sv, "hallo"sv,
    "hola"sv, "ciao"sv, "olá"sv, "oi"sv,
};

// These count only when a space or mark follows, while the Korean greetings are cut whatever comes
// next. An entry must also stand in kOpenings, the only list that is scanned.
constexpr std::array kKoreanConnectors = {"가능하시다면"sv, "참고로"sv, "또한"sv, "혹시"sv};
// The same rule for Japanese and Chinese: "または" begins with "また" but is another word, and the "は"
// after the match keeps it.
constexpr std::array kCjkConnectors = {"さらに"sv, "また"sv, "值得一提的是"sv, "值得注意的是"sv, "总而言之"sv,
                                       "總而言之"sv, "综上所述"sv, "綜上所述"sv, "此外"sv};

// Matched at the end of the text, so a phrase that ends another must come later in the list. With
// "よろしくお願いいたします" ahead of "ご確認よろしくお願いいたします", the text would keep a stray "ご確認".
constexpr std::array kClosings = {
    "please let me know if you need anything else"sv, "let me know if you have any questions"sv,
    "feel free to reach out"sv, "hope this helps"sv, "hope that helps"sv, "happy to help"sv, "best regards"sv,
    "thank you"sv, "thanks"sv, "궁금한 점이 있으면 말씀해 주세요"sv, "도움이 되었으면 합니다"sv,
    "확인 부탁드립니다"sv, "참고 부탁드립니다"sv, "감사합니다"sv, "고맙습니다"sv,
    "ご確認よろしくお願いいたします"sv, "よろしくお願いいたします"sv, "よろしくお願いします"sv,
    "ありがとうございます"sv, "以上です"sv, "希望对你有帮助"sv, "希望對你有幫助"sv, "仅供参考"sv, "僅供參考"sv,
    "谢谢"sv, "謝謝"sv,
};

// Holds greetings only, no connectors such as "또한", because a match here condemns the whole line.
constexpr std::array kGreetingLines = {
    "hi"sv, "oi"sv, "hey"sv, "hola"sv, "ciao"sv, "olá"sv, "hello"sv, "salut"sv, "hallo"sv, "你好"sv, "您好"sv,
    "hi team"sv, "bonjour"sv, "大家好"sv, "greetings"sv, "guten tag"sv, "hello team"sv, "good morning"sv,
    "good evening"sv, "привет"sv, "good afternoon"sv, "안녕하세요"sv, "반갑습니다"sv, "こんにちは"sv,
    "수고하십니다"sv, "알려드립니다"sv, "안내드립니다"sv, "공유드립니다"sv, "보고드립니다"sv, "お疲れ様です"sv,
    "お疲れさまです"sv, "здравствуйте"sv, "いつもお世話になっております"sv,
};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Chooses the word-boundary rules for an opening. The three accented letters are those used in
// kOpenings; an entry with another accent would be cut without the Latin boundary check.
bool is_latin(std::u32string_view phrase) {
  return std::all_of(phrase.begin(), phrase.end(), [](char32_t c) { return c < 0x80 || c == U'á' || c == U'ó' || c == U'ü'; });
}

bool in(std::u32string_view set, char32_t c) { return set.find(c) != std::u32string_view::npos; }

// Like the other trimming helpers, this returns a view into its argument, so the string behind it
// must outlive the result.
std::u32string_view skip_leading(std::u32string_view text, std::u32string_view set) {
  while (!text.empty() && (in(set, text.front()) || is_unicode_space(text.front()))) text.remove_prefix(1);
  return text;
}

std::u32string_view trim_end_u32(std::u32string_view text) {
  while (!text.empty() && is_unicode_space(text.back())) text.remove_suffix(1);
  return text;
}

std::u32string_view trim_start_u32(std::u32string_view text) {
  while (!text.empty() && is_unicode_space(text.front())) text.remove_prefix(1);
  return text;
}

std::u32string lowered(std::u32string_view text) { return to_utf32(system::to_lower(to_utf8(text))); }

std::size_t word_count(std::u32string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (char32_t c : text) {
    if (is_unicode_space(c)) {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      ++words;
    }
  }
  return words;
}

// One round over the opening phrases: the text after the first phrase removed, or nothing.
std::optional<std::u32string> strip_one_opening(std::u32string_view current) {
  // Positions found in the lowered copy are applied to the original text. The size check below
  // keeps substr in range should lowering change the length.
  std::u32string lower = lowered(current);
  for (std::string_view phrase_bytes : kOpenings) {
    std::u32string phrase = to_utf32(phrase_bytes);
    if (!std::u32string_view(lower).starts_with(phrase)) continue;
    std::u32string_view rest = current.size() >= phrase.size() ? current.substr(phrase.size()) : std::u32string_view();
    std::optional<char32_t> next;
    if (lower.size() > phrase.size()) next = lower[phrase.size()];
    if (is_latin(phrase)) {
      // A Latin phrase must end at a space or mark, so "history" does not match "hi". A phrase
      // with nothing after it is left alone, which keeps the message from becoming empty.
      if (!next || !(in(U"!,.: ", *next))) continue;
      if (*next != U' ') {
        std::u32string_view left = skip_leading(rest, U" !,.:");
        if (left.empty()) continue;
        return to_utf32(capitalize_first_letter(to_utf8(left)));
      }
      // These phrases lead straight into the sentence, so no mark is needed: "It is worth noting
      // that the build failed" gives "The build failed".
      if (phrase_bytes.ends_with(" that") || phrase_bytes.ends_with(" que")) {
        std::u32string_view left = trim_start_u32(rest);
        if (left.empty()) continue;
        return to_utf32(capitalize_first_letter(to_utf8(left)));
      }
      // After a plain space the phrase may open a real sentence, so it goes only if a mark follows
      // within two words and 24 characters, and the words between go with it. "Hi team, the build
      // passed" gives "The build passed", but "Update the server config: done" has three words
      // before the colon and stays.
      std::size_t mark = rest.find_first_of(U",.:!");
      if (mark == std::u32string_view::npos) continue;
      std::u32string_view between = rest.substr(0, mark);
      if (word_count(between) >= 3 || between.size() > 24) continue;
      std::u32string_view left = trim_start_u32(rest.substr(mark + 1));
      if (left.empty()) continue;
      return to_utf32(capitalize_first_letter(to_utf8(left)));
    }
    if (one_of(kKoreanConnectors, phrase_bytes) && !(next && in(U" ,.:", *next))) continue;
    if (one_of(kCjkConnectors, phrase_bytes) && !(next && in(U" ,:\u3001\uFF0C\uFF1A", *next))) continue;
    // Other scripts may run on without a space, so both ASCII and full-width marks are skipped,
    // and no letter is capitalized.
    std::u32string_view left = skip_leading(rest, U" !,.:~\uFF01\uFF0C\uFF1A\u3001\u3002");
    if (left.empty()) continue;
    return std::u32string(left);
  }
  return std::nullopt;
}

bool all_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::u32string_view strip_trailing(std::u32string_view text, std::u32string_view set) {
  while (!text.empty() && (in(set, text.back()) || is_unicode_space(text.back()))) text.remove_suffix(1);
  return text;
}

}  // namespace

// Works on bytes but changes only an ASCII letter, so a multi-byte character at the front is never
// damaged.
std::string capitalize_first_letter(std::string_view text) {
  if (text.empty() || text[0] < 'a' || text[0] > 'z') return std::string(text);
  if (text.size() > 1 && ((text[1] >= '0' && text[1] <= '9') || (text[1] >= 'A' && text[1] <= 'Z')))
    return std::string(text);
  std::string out(text);
  out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

// Each round removes at least one phrase, so the text shrinks and the loop ends.
std::string strip_opening_phrases(std::string_view text) {
  std::u32string current(trim_start_u32(to_utf32(text)));
  while (auto next = strip_one_opening(current)) current = std::move(*next);
  return to_utf8(current);
}

// Trailing marks are ignored for the match but dropped only along with a phrase. "Build passed.
// Thanks!" is matched as "Build passed. Thanks" and becomes "Build passed."; the next round finds
// nothing and returns it with its full stop.
std::string strip_closing_phrases(std::string_view text) {
  std::u32string current(trim_end_u32(to_utf32(text)));
  while (true) {
    std::u32string_view core = strip_trailing(current, U" !.~\u3002\uFF01");
    std::u32string lower = lowered(core);
    bool removed = false;
    for (std::string_view phrase_bytes : kClosings) {
      std::u32string phrase = to_utf32(phrase_bytes);
      if (!std::u32string_view(lower).ends_with(phrase) || core.size() < phrase.size()) continue;
      std::u32string_view prefix = core.substr(0, core.size() - phrase.size());
      // An ASCII phrase needs a space or mark before it so that the tail of a longer word is not
      // cut. Phrases in other scripts may be glued to the text before them.
      if (all_ascii(phrase_bytes) && !prefix.empty() && !is_unicode_space(prefix.back()) && !in(U"?.,!", prefix.back()))
        continue;
      if (trim_end_u32(prefix).empty()) continue;
      // The new string is built before the assignment because prefix points into current. After it
      // core is stale too, so the scan has to start over.
      current = std::u32string(trim_end_u32(prefix));
      removed = true;
      break;
    }
    if (!removed) return to_utf8(current);
  }
}

bool is_greeting_line(std::string_view line) {
  std::u32string chars = to_utf32(system::trim(line));
  std::u32string_view trimmed = strip_trailing(chars, U" !,.:~\uFF01\uFF0C\uFF1A\u3001\u3002");
  return one_of(kGreetingLines, system::to_lower(to_utf8(trimmed)));
}

bool is_closing_line(std::string_view line) {
  std::u32string chars = to_utf32(system::trim(line));
  std::u32string_view trimmed = strip_trailing(chars, U" !.~\u3002\uFF01");
  return one_of(kClosings, system::to_lower(to_utf8(trimmed)));
}

}  // namespace bm::bot
