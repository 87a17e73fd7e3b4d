/*
 * Turns one chat order into at most one typed action by searching it for fixed Korean and English
 * words. parse_management_order drives the work: it tries the remember, forget and appearance
 * readers first, then collects the HQ and projects the text names, then looks for disband, move,
 * rename and create words, and at last hands over to routing_fallback. Searches run on lower-cased
 * copies, while names, facts and missions are cut from the original text so that their case
 * survives. An empty optional means that no rule decided. Nothing is kept between calls.
 */
#include "bot/hq/hq_manage.h"

#include <algorithm>
#include <optional>
#include <span>

#include "hub/hub_folders.h"
#include "system/text.h"
#include "system/text_scan.h"

namespace bm::bot {
namespace {

using Words = std::span<const std::string_view>;

constexpr std::string_view kStopWords[] = {"the", "and", "for", "to", "of", "in", "on", "a", "an", "it", "is", "with",
                              "this", "that", "please", "make", "add", "해줘", "해주세요", "그리고", "좀", "것", "이번",
                              "주세요"};
constexpr std::string_view kQuestionMarkers[] = {"알려", "뭐", "무엇", "무슨", "어디", "언제", "왜", "누가", "누구", "몇", "어떤",
                                    "어떻게", "어떡", "는지", "인지", "였지", "었지", "냐", "니?", "나요", "까요", "가요",
                                    "죠", "what", "which", "where", "when", "why", "who", "how", "tell me",
                                    "show me", "did you", "can you tell"};
constexpr std::string_view kWorkWords[] = {"버그", "오류", "에러", "고쳐", "고치", "수정", "원할", "원활", "안돼", "안 돼",
                              "깨져", "추가", "구현", "만들어", "페이지", "컴포넌트", "화면에서", "테스트", "css", "bug",
                              "fix", "issue", "broken", "add", "implement", "page", "error", "glitch"};
constexpr std::string_view kDark[] = {"다크모드", "다크 모드", "다크테마", "다크 테마", "어두운 모드", "어두운 테마",
                         "블랙모드", "블랙 모드", "dark mode", "dark theme", "dark look", "dark appearance"};
constexpr std::string_view kLight[] = {"화이트모드", "화이트 모드", "라이트모드", "라이트 모드", "화이트테마",
                          "화이트 테마", "라이트테마", "라이트 테마", "밝은 모드", "밝은 테마",
                          "white mode", "light mode", "light theme", "light look", "light appearance"};
constexpr std::string_view kSystem[] = {"시스템모드", "시스템 모드", "시스템테마", "시스템 테마", "시스템 설정",
                           "system mode", "system theme", "system look", "system appearance"};
constexpr std::string_view kSwitchWords[] = {"바꿔", "바꾸", "전환", "변경", "해줘", "해 줘", "켜", "설정", "적용", "쓰자",
                                "쓸래", "할래", "switch", "change", "set", "turn", "use", "enable", "make", "please"};
constexpr std::string_view kDisband[] = {"해산", "없애", "삭제", "disband", "remove", "delete"};
constexpr std::string_view kMove[] = {"옮겨", "이동", "move", "transfer"};
constexpr std::string_view kRename[] = {"이름", "개명", "rename"};
constexpr std::string_view kCreate[] = {"만들", "세워", "생성", "창설", "create", "make", "new", "set up"};
// Words that can stand right before the HQ marker without being a name: "make a new hq" must not
// create an HQ called "new".
constexpr std::string_view kNeverNames[] = {"a", "an", "the", "new", "새", "새로운"};

// parse_fact takes the first entry that fits, so a longer form must stand before its own
// beginning: with "remember " ahead of "remember that ", the fact would start with "that". Entries
// must be lower case, because match_at lower-cases only the text.
constexpr std::string_view kRememberPrefixes[] = {"기억해 줘:", "기억해줘:", "기억해 둬:", "기억해둬:", "기억해:", "기억:",
                                     "remember that ", "remember:", "remember "};
// The forms with a particle come before the bare verb, so "커피를 기억해 줘" gives "커피" and not "커피를".
constexpr std::string_view kRememberSuffixes[] = {"을 기억해 줘", "를 기억해 줘", "을 기억해줘", "를 기억해줘", "라고 기억해 줘",
                                     "라고 기억해줘", "기억해 줘", "기억해줘", "기억해 둬", "기억해둬", "기억해",
                                     "기억할 것"};
constexpr std::string_view kForgetPrefixes[] = {"잊어 줘:", "잊어줘:", "잊어:", "forget that ", "forget:", "forget "};
constexpr std::string_view kForgetSuffixes[] = {"은 잊어 줘", "는 잊어 줘", "은 잊어줘", "는 잊어줘", "을 잊어 줘", "를 잊어 줘",
                                   "을 잊어줘", "를 잊어줘", "잊어 줘", "잊어줘", "잊어", "기억에서 지워 줘",
                                   "기억에서 지워줘"};
// Upper limit on missions from one order; projects mentioned beyond it are left out in list order.
constexpr std::size_t kMaxRoutes = 8;

// A substring search, not a word search, so a Korean stem such as "바꾸" is found inside "바꾸자". The
// caller must pass text that is already lower case.
bool contains_any(std::string_view lowered, Words words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return lowered.find(w) != std::string_view::npos; });
}

bool is_one_of(std::string_view text, Words words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

// The bytes of `text` from `at` that match the lower-case `pattern` when each character
// is lower-cased by itself, so a cut lands where the pattern stands in the text.
std::optional<std::size_t> match_at(std::string_view text, std::size_t at, std::string_view pattern) {
  // `at` must be the start of a character. The result counts bytes of `text`, which can differ
  // from the pattern's size where lower-casing changes a character's length; callers must cut with
  // this count.
  std::string lowered;
  std::size_t pos = at;
  while (lowered.size() < pattern.size()) {
    if (pos >= text.size()) return std::nullopt;
    auto [cp, len] = system::code_point_at(text, pos);
    lowered += system::to_lower(text.substr(pos, len));
    pos += len;
    if (!pattern.starts_with(lowered)) return std::nullopt;
  }
  return lowered == pattern ? std::optional<std::size_t>(pos - at) : std::nullopt;
}

// UTF-8 continuation bytes have the form 10xxxxxx, so a byte that masks to 0x80 lies inside a
// character. "가" is EA B0 80: offset 0 is a boundary, offsets 1 and 2 are not. The end of the text
// counts as one.
bool is_boundary(std::string_view text, std::size_t at) {
  return at == 0 || at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// The first place the lower-case pattern stands in the text, without regard to case.
std::optional<std::pair<std::size_t, std::size_t>> find_ci(std::string_view text, std::string_view pattern) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (!is_boundary(text, at)) continue;
    if (auto len = match_at(text, at, pattern)) return std::pair{at, *len};
  }
  return std::nullopt;
}

std::optional<std::string_view> cut_prefix(std::string_view text, std::string_view prefix) {
  auto len = match_at(text, 0, prefix);
  if (!len) return std::nullopt;
  return text.substr(*len);
}

std::optional<std::string_view> cut_suffix(std::string_view text, std::string_view suffix) {
  // Walks back from the end, since the suffix's length in the text is not known beforehand. A
  // match counts only when it reaches exactly the end of the text.
  for (std::size_t at = text.size(); at-- > 0;) {
    if (!is_boundary(text, at)) continue;
    // For the 6-byte suffix "잊어" the walk stops once the tail is longer than 6 * 2 + 8 = 20 bytes,
    // which keeps long orders cheap.
    if (text.size() - at > suffix.size() * 2 + 8) break;  // lower-casing never grows a text that much
    auto len = match_at(text, at, suffix);
    if (len && at + *len == text.size()) return text.substr(0, at);
  }
  return std::nullopt;
}

// Reads a command word at either end and returns what is left. "Remember: Buy milk!" loses the
// "!", then the prefix, and gives "Buy milk". A command with nothing beside it gives none.
std::optional<std::string> parse_fact(std::string_view text, Words prefixes, Words suffixes) {
  std::string_view t = system::trim(text);
  // End marks may be repeated or mixed, and a suffix could not reach the end of the text while one
  // still stood there. A question mark is left in place.
  while (true) {
    if (t.ends_with('!') || t.ends_with('.')) {
      t.remove_suffix(1);
    } else if (t.ends_with("。")) {
      t.remove_suffix(std::string_view("。").size());
    } else {
      break;
    }
  }
  t = system::trim(t);
  // Suffixes are tried only when no prefix fits. A prefix that leaves nothing behind also ends the
  // search, and the emptiness check below then refuses it.
  std::optional<std::string_view> fact;
  for (auto prefix : prefixes)
    if ((fact = cut_prefix(t, prefix))) break;
  if (!fact)
    for (auto suffix : suffixes)
      if ((fact = cut_suffix(t, suffix))) break;
  if (!fact) return std::nullopt;
  std::string_view trimmed = system::trim(*fact);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool is_alnum_at(std::string_view text, std::size_t at) {
  return system::is_alphanumeric_code_point(system::code_point_at(text, at).first);
}

// Drops every character that is not alphanumeric from both ends.
std::string_view trim_non_alnum(std::string_view text) {
  while (!text.empty() && !is_alnum_at(text, 0)) text.remove_prefix(system::code_point_at(text, 0).second);
  // The last character may take several bytes, so its first byte is looked up before it is tested
  // or cut off.
  while (!text.empty()) {
    std::size_t at = text.size() - 1;
    while (at > 0 && !is_boundary(text, at)) --at;
    if (is_alnum_at(text, at)) break;
    text = text.substr(0, at);
  }
  return text;
}

// Leading blanks stay, so the result still starts where `text` starts. The pointer arithmetic
// relies on trim returning a view into the same bytes.
std::string_view trim_end(std::string_view text) {
  std::string_view trimmed = system::trim(text);
  if (trimmed.empty()) return trimmed;
  return text.substr(0, trimmed.data() + trimmed.size() - text.data());
}

// The display name or the key without its hub hash suffix is enough; text_mentions refuses either
// one when it is shorter than two characters.
bool project_mentioned(std::string_view lowered, const ProjectDigest& project) {
  return text_mentions(lowered, project.name) || text_mentions(lowered, hub::strip_hub_hash_suffix(project.key));
}

// The Korean word is searched as a substring because particles attach to it directly, as in
// "사령부를". The letters "hq" must be a whole word, so they do not count inside a longer one.
bool speaks_of_hqs(std::string_view lowered) {
  return lowered.find("사령부") != std::string_view::npos || word_set(lowered).contains("hq");
}

HqAction route_to(const ProjectDigest& project, std::string_view text) {
  return RouteAct{{RouteMission{project.key, std::string(system::trim(text))}}};
}

// Picks projects for an order that no management rule took. Mentioned projects win, and each gets
// the whole text as its mission. This comes before the question check, so a question that names a
// project is still routed, while one that names none is not.
std::optional<HqAction> routing_fallback(std::string_view text, const std::vector<Hq>& hqs,
                                         const std::vector<ProjectDigest>& projects,
                                         const std::vector<const ProjectDigest*>& mentioned, const Hq* target) {
  if (projects.empty()) return std::nullopt;
  if (!mentioned.empty()) {
    RouteAct route;
    for (const auto* project : mentioned) {
      if (route.missions.size() == kMaxRoutes) break;
      route.missions.push_back({project->key, std::string(system::trim(text))});
    }
    return route;
  }
  if (looks_like_question(text)) return std::nullopt;
  // With a named HQ only its own projects compete; otherwise all of them do.
  std::vector<const ProjectDigest*> candidates;
  for (const auto& project : projects)
    if (!target || std::find(target->projects.begin(), target->projects.end(), project.key) != target->projects.end())
      candidates.push_back(&project);
  // The sole project of a named HQ needs no score. Without a named HQ even a single project must
  // share at least one word with the order.
  if (target && candidates.size() == 1) return route_to(*candidates.front(), text);
  std::vector<std::pair<int, const ProjectDigest*>> scored;
  for (const auto* candidate : candidates)
    if (int score = project_fit_score(text, *candidate, hqs); score > 0) scored.emplace_back(score, candidate);
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  if (scored.empty()) return std::nullopt;
  // The best score must stand alone: 3 against 2 routes to the first, while 3 against 3 routes
  // nowhere instead of letting list order decide.
  if (scored.size() == 1 || scored[0].first > scored[1].first) return route_to(*scored[0].second, text);
  return std::nullopt;
}

}  // namespace

bool text_mentions(std::string_view lowered, std::string_view name) {
  std::string wanted = system::to_lower(system::trim(name));
  // Counts characters, not bytes, so "가" is too short although it takes three bytes. This also
  // refuses an empty name, which `find` would report in every text.
  if (system::utf8_char_count(wanted) < 2) return false;
  return lowered.find(wanted) != std::string_view::npos;
}

std::set<std::string> word_set(std::string_view text) {
  std::string lowered = system::to_lower(text);
  std::set<std::string> words;
  std::string word;
  std::size_t chars = 0;
  // Ends the current run and resets the count even when the word is refused. "Fix the HQ-map"
  // yields "fix", "hq" and "map"; "the" is a stop word.
  auto flush = [&] {
    if (chars >= 2 && !is_one_of(word, kStopWords)) words.insert(word);
    word.clear();
    chars = 0;
  };
  for (std::size_t at = 0; at < lowered.size();) {
    auto [cp, len] = system::code_point_at(lowered, at);
    if (system::is_alphanumeric_code_point(cp)) {
      word.append(lowered, at, len);
      ++chars;
    } else {
      flush();
    }
    at += len;
  }
  // A word that runs to the end of the text has no separator after it to trigger the flush.
  flush();
  return words;
}

bool looks_like_question(std::string_view text) {
  std::string lowered = system::to_lower(text);
  std::string_view t = trim_end(lowered);
  if (t.ends_with('?') || t.ends_with("？")) return true;
  // Markers count anywhere in the text, so "tell me the plan" is a question without a question
  // mark.
  return contains_any(t, kQuestionMarkers);
}

std::optional<std::string> parse_remember_text(std::string_view text) {
  return parse_fact(text, kRememberPrefixes, kRememberSuffixes);
}

std::optional<std::string> parse_forget_text(std::string_view text) {
  return parse_fact(text, kForgetPrefixes, kForgetSuffixes);
}

// Accepts a text only after ruling out other readings: more than one line, over 60 characters, a
// memory command, a question, talk of HQs, work words, or a known project or HQ name. "switch to
// dark mode" passes, while "fix the dark mode page" is work for a project.
std::optional<std::string> parse_appearance_order(std::string_view text, const std::vector<Hq>& hqs,
                                                  const std::vector<ProjectDigest>& projects) {
  std::string_view t = system::trim(text);
  if (t.find('\n') != std::string_view::npos) return std::nullopt;
  std::size_t chars = system::utf8_char_count(t);
  if (chars > 60) return std::nullopt;
  if (parse_remember_text(t) || parse_forget_text(t) || looks_like_question(t)) return std::nullopt;
  std::string lowered = system::to_lower(t);
  if (speaks_of_hqs(lowered) || contains_any(lowered, kWorkWords)) return std::nullopt;
  for (const auto& project : projects)
    if (project_mentioned(lowered, project)) return std::nullopt;
  for (const auto& hq : hqs)
    if (text_mentions(lowered, hq.name)) return std::nullopt;
  bool dark = contains_any(lowered, kDark), light = contains_any(lowered, kLight),
       system_mode = contains_any(lowered, kSystem);
  // The three flags add up as 0 or 1, so exactly one look must be named; "from dark mode to light
  // mode" adds up to 2 and is refused.
  if (dark + light + system_mode != 1) return std::nullopt;
  // Without a switching word only a very short text counts as an order, such as "dark mode" with 9
  // characters.
  if (!contains_any(lowered, kSwitchWords) && chars > 18) return std::nullopt;
  return std::string(dark ? "dark" : light ? "light" : "system");
}

// Takes the word right before the first marker: "Create Apollo HQ" gives "Apollo". If the Korean
// marker is absent or yields no usable name, "hq" is tried.
std::optional<std::string> new_hq_name_in(std::string_view text) {
  for (std::string_view marker : {std::string_view("사령부"), std::string_view("hq")}) {
    auto found = find_ci(text, marker);
    if (!found) continue;
    std::string_view before = trim_end(text.substr(0, found->first));
    // The last piece after a blank or a quotation mark.
    std::size_t start = 0;
    // `start` moves behind each blank or quotation mark, so the last one wins. The trailing blanks
    // were cut above; otherwise `start` would land at the end and leave no name.
    for (std::size_t at = 0; at < before.size();) {
      auto [cp, len] = system::code_point_at(before, at);
      at += len;
      if (system::is_unicode_space(cp) || cp == U'"' || cp == U'\'' || cp == U'\u201C') start = at;
    }
    std::string_view name = trim_non_alnum(before.substr(start));
    if (!name.empty() && !is_one_of(system::to_lower(name), kNeverNames)) return std::string(name);
  }
  return std::nullopt;
}

// Returns all that follows the first marker found, untrimmed: "rename Apollo HQ to Zeus" gives
// "Zeus". The blanks in the markers keep them from matching in the middle of a word.
std::optional<std::string> rename_target_text(std::string_view text) {
  for (std::string_view marker : {std::string_view("을 "), std::string_view("를 "), std::string_view(" to ")}) {
    if (auto found = find_ci(text, marker)) return std::string(text.substr(found->first + found->second));
  }
  return std::nullopt;
}

namespace {

std::optional<std::string> new_name_of_rename(std::string_view text) {
  auto rest = rename_target_text(text);
  if (!rest) return std::nullopt;
  std::string_view words = system::trim(*rest);
  std::size_t end = 0;
  while (end < words.size()) {
    auto [cp, len] = system::code_point_at(words, end);
    if (system::is_unicode_space(cp)) break;
    end += len;
  }
  // The loop below removes the Korean ending "로" or "으로" one syllable at a time, so "알파팀으로"
  // becomes "알파팀". Both syllables take three bytes, so one size serves for either.
  std::string_view word = words.substr(0, end);
  while (word.ends_with("으") || word.ends_with("로")) word.remove_suffix(std::string_view("로").size());
  word = trim_non_alnum(word);
  if (word.empty()) return std::nullopt;
  return std::string(word);
}

}  // namespace

// Ten points for a mention plus one for each distinct shared word, so a named project that shares
// two words scores 12. routing_fallback asks only when no project is mentioned, so there the score
// is the shared words alone.
int project_fit_score(std::string_view text, const ProjectDigest& project, const std::vector<Hq>& hqs) {
  int base = project_mentioned(system::to_lower(text), project) ? 10 : 0;
  auto a = word_set(text);
  // Stays empty when the project has no HQ or its HQ is not in the list, and then adds no words.
  std::string hq_part;
  if (project.hq)
    for (const auto& hq : hqs)
      if (hq.name == *project.hq) {
        hq_part = hq.name + " " + hq.purpose;
        break;
      }
  auto b = word_set(project.summary + " " + hq_part + " " + hub::strip_hub_hash_suffix(project.key));
  int shared = 0;
  for (const auto& word : a) shared += b.contains(word) ? 1 : 0;
  return base + shared;
}

// The order of the checks decides the meaning. Memory commands come first because a fact may hold
// any words: "remember that we rename the HQ" must be stored and not read as a rename.
std::optional<HqAction> parse_management_order(std::string_view text, const std::vector<Hq>& hqs,
                                               const std::vector<ProjectDigest>& projects) {
  if (auto fact = parse_remember_text(text)) return RememberAct{{*fact}};
  if (auto fact = parse_forget_text(text)) return ForgetAct{{*fact}};
  if (auto mode = parse_appearance_order(text, hqs, projects)) return SettingAct{"appearance", *mode};
  std::string lowered = system::to_lower(text);
  bool of_hqs = speaks_of_hqs(lowered);
  // When the text names several HQs, the first in list order becomes the target.
  const Hq* target = nullptr;
  for (const auto& hq : hqs)
    if (text_mentions(lowered, hq.name)) {
      target = &hq;
      break;
    }
  std::vector<const ProjectDigest*> mentioned;
  for (const auto& project : projects)
    if (project_mentioned(lowered, project)) mentioned.push_back(&project);

  // Disband is tested before move, and move before rename. A verb that lacks what it needs, such
  // as a move without exactly one mentioned project, falls through to the next test and in the end
  // to routing.
  if (of_hqs && target) {
    if (contains_any(lowered, kDisband)) return HqRemove{target->name};
    if (contains_any(lowered, kMove) && mentioned.size() == 1) return HqMove{mentioned.front()->key, target->name};
    if (contains_any(lowered, kRename)) {
      auto name = new_name_of_rename(text);
      // A new name that differs from the old one only in case or outer blanks is not taken as a
      // rename.
      if (name && system::to_lower(system::trim(*name)) != system::to_lower(system::trim(target->name)))
        return HqUpdate{target->name, {}, {}, *name, std::nullopt};
    }
  } else if (of_hqs && contains_any(lowered, kCreate)) {
    // Reached only when the text names no known HQ, so an order about an existing one does not
    // create another.
    if (auto name = new_hq_name_in(text)) {
      HqCreate create{*name, "", std::nullopt};
      if (!mentioned.empty()) {
        // The optional must hold a list before keys can be added; it stays empty when the order
        // mentions no project.
        create.projects.emplace();
        for (const auto* project : mentioned) create.projects->push_back(project->key);
      }
      return create;
    }
  }
  return routing_fallback(text, hqs, projects, mentioned, target);
}

}  // namespace bm::bot
