/*
 * Builds two pieces of text for an agent's brief: a request for information only the user can
 * give, and lessons from earlier failures. For the first, word lists turn the goal text into
 * slots, each slot is looked up in the vault names, memory entries and document names, and those
 * without a source end up in the request. For the second, the failure memory is matched against
 * the mission and the result is cut to length. Files that cannot be read count as knowing nothing,
 * so more is left to ask.
 */
#include "mission/goals/goal_preflight.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <optional>

#include "hub/cached_reads.h"
#include "hub/docs_folder.h"
#include "hub/hub_folders.h"
#include "mail/failure_memory.h"
#include "mission/hub_context.h"
#include "mission/launch/prompt_text.h"
#include "project/memory_md.h"
#include "system/contains_word.h"
#include "system/json.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"
#include "system/text_scan.h"

namespace bm::mission {

namespace fs = std::filesystem;

namespace {

// Searched for as plain parts of the lower-cased goal, so entries must be lower case. One hit is
// enough to open the search for services.
constexpr std::array<std::string_view, 16> kCredentialWords = {
    "log in", "login",  "sign in", "signin", "account", "credential", "password", "api key",
    "token",  "계정", "로그인", "비밀번호", "인증", "토큰", "api 키", "자격 증명"};

// Matched as words by contains_word, and each hit becomes its own slot in table order. A service
// alone gives no slot; a credential word must also be in the goal.
constexpr std::array<std::string_view, 40> kServices = {
    "github",   "gitlab",    "gmail",    "google",   "slack",      "discord",   "notion",      "jira",
    "linear",   "figma",     "aws",      "gcp",      "azure",      "vercel",    "netlify",     "cloudflare",
    "stripe",   "paypal",    "shopify",  "app store", "testflight", "play console", "firebase", "supabase",
    "openai",   "anthropic", "minimax",  "youtube",  "instagram",  "tiktok",    "twitter",     "linkedin",
    "reddit",   "dropbox",   "docker hub", "npm",    "pypi",       "kakao",     "naver",       "toss"};

// The order matters: the first entry found anywhere in the goal wins, even if a later entry stands
// earlier in the text.
constexpr std::array<std::string_view, 46> kDecisionPhrases = {
    "approved",        "ok'd",           "okayed",        "signed off",      "verbally",
    "in person",       "got off the phone", "on the phone with", "radio'd",   "came back with",
    "confirm with me", "check with me",  "ask me",        "i'll give you",   "i will give you",
    "i'll tell you",   "i'll send you",  "my thoughts",   "my preference",   "my usual",
    "i can't remember", "whoever",       "the exact",     "i just finished", "i'll look for",
    "as we discussed", "we agreed",      "exact wording", "the right one",   "the right track",
    "not sure which",  "once it lands",  "cost code",     "you'll need",     "i need you to include",
    "승인한",          "승인된",         "내가 정한",     "말한 대로",       "통화한",
    "평소처럼",        "알려줄게",       "알려 줄게",     "확인받고",        "물어보고",
    "정해 줄게"};

// Only used for goals without a digit, and only the first entry found gives a slot.
constexpr std::array<std::string_view, 10> kFigureWords = {"budget", "price", "deadline", "by when", "threshold",
                                                           "예산",   "가격",  "마감",     "기한",    "목표치"};

std::string join(const std::vector<std::string>& parts, std::string_view between) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += between;
    out += parts[i];
  }
  return out;
}

// Drops trailing characters that are neither letters nor digits.
std::string trim_trailing_non_alnum(std::string text) {
  while (!text.empty()) {
    // Reads the last whole character rather than the last byte, so Korean letters at the end are
    // kept.
    std::optional<char32_t> last = system::code_point_before(text, text.size());
    if (last && system::is_alphanumeric_code_point(*last)) break;
    if (!last) {
      // No character could be read here, so a single byte goes; each pass shortens the text and
      // the loop ends.
      text.pop_back();
      continue;
    }
    // Steps back over UTF-8 continuation bytes to the lead byte. For a closing "…", three bytes
    // long, all three are cut at once.
    std::size_t at = text.size() - 1;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    text.resize(at);
  }
  return text;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Works byte by byte, so the characters to drop must be ASCII; otherwise parts of multi-byte
// characters would be lost.
std::string squeeze(std::string_view text, std::string_view drop) {
  std::string out;
  for (char c : text)
    if (drop.find(c) == std::string_view::npos) out += c;
  return out;
}

// Both keys must be lower case and not empty, since an empty key is found in every entry. The
// second one ignores spacing: "dockerhub" matches "Docker-Hub login", which is squeezed to
// "dockerhublogin".
bool list_matches(const std::vector<std::string>& entries, const std::string& key, const std::string& key2) {
  return std::ranges::any_of(entries, [&](const std::string& entry) {
    std::string lower = system::to_lower(entry);
    return contains(lower, key) || contains(squeeze(lower, " -_"), key2);
  });
}

std::vector<std::string> vault_names(const fs::path& data_root) {
  std::vector<std::string> names;
  std::optional<std::string> bytes = hub::read_file_bytes(data_root / "vault-names.json");
  if (!bytes) return names;
  auto document = parse_json(*bytes);
  // A missing file, broken JSON or a document that is not an array gives no names; below, items
  // without a text name are skipped one by one.
  if (!document || !document->is_array()) return names;
  for (const Json& item : *document)
    if (item.is_object())
      if (auto it = item.find("name"); it != item.end() && it->is_string()) names.push_back(it->get<std::string>());
  return names;
}

}  // namespace

// Collects accounts first, then at most one decision and at most one figure. That order also sets
// which slots survive the cut to four.
std::vector<PreflightSlot> extract_preflight_slots(std::string_view goal_text) {
  std::string text = system::to_lower(goal_text);
  std::vector<PreflightSlot> slots;
  if (std::ranges::any_of(kCredentialWords, [&](std::string_view w) { return contains(text, w); }))
    for (std::string_view service : kServices)
      if (system::contains_word(text, service)) slots.push_back({fmt::format("{} account", service), std::nullopt, 0});
  for (std::string_view phrase : kDecisionPhrases) {
    std::size_t at = text.find(phrase);
    if (at == std::string::npos) continue;
    // The label is the phrase and what follows it, five words at most, without closing
    // punctuation: "use the colour they approved yesterday." gives "approved yesterday".
    std::vector<std::string> words = split_white_space(std::string_view(text).substr(at));
    if (words.size() > 5) words.resize(5);
    std::string label = trim_trailing_non_alnum(join(words, " "));
    if (!std::ranges::any_of(slots, [](const PreflightSlot& s) { return s.kind == 1; }))
      slots.push_back({label, std::nullopt, 1});
    break;
  }
  // A digit anywhere in the goal is taken as the figure being given, so "budget of 500" opens no
  // figure slot.
  bool has_digit = std::ranges::any_of(text, [](char c) { return c >= '0' && c <= '9'; });
  if (!has_digit)
    for (std::string_view word : kFigureWords)
      if (contains(text, word)) {
        slots.push_back({std::string(word), std::nullopt, 2});
        break;
      }
  // Cuts from the end: four named services leave no room for a decision or a figure.
  if (slots.size() > 4) slots.resize(4);
  return slots;
}

// Reduces each label to one search key and takes the first list that holds it. A slot without a
// match keeps its source as it was.
void fill_preflight_slots(std::vector<PreflightSlot>& slots, const KnownInfo& known) {
  for (PreflightSlot& slot : slots) {
    std::string key;
    if (slot.kind == 0) {
      // Undoes the label made during extraction, so "github account" is searched for as "github".
      std::size_t at = slot.label.find(" account");
      key = slot.label.substr(0, at);
    } else {
      // Takes the first word longer than three characters, counted as characters and not bytes:
      // "the exact wording" gives "exact".
      for (const std::string& word : split_white_space(slot.label))
        if (system::utf8_char_count(word) > 3) {
          key = word;
          break;
        }
      // A label of short words only, such as "마감" with two characters, has no usable key and stays
      // open for the user.
      if (key.empty()) continue;
    }
    key = system::to_lower(key);
    std::string key2 = squeeze(key, " ");
    using List = std::pair<const std::vector<std::string>*, const char*>;
    // Accounts are looked up in the vault before memory. Decisions and figures go to memory and
    // then the document names, never to the vault.
    std::array<List, 2> order = slot.kind == 0
                                    ? std::array<List, 2>{List{&known.vault_names, "vault"},
                                                          List{&known.memory_entries, "memory"}}
                                    : std::array<List, 2>{List{&known.memory_entries, "memory"},
                                                          List{&known.notes, "notes"}};
    for (const auto& [list, source] : order)
      if (list_matches(*list, key, key2)) {
        slot.source = source;
        break;
      }
  }
}

KnownInfo gather_known_info(const fs::path& data_root, const fs::path& hub_folder) {
  KnownInfo known;
  known.vault_names = vault_names(data_root);
  if (auto folder = hub::read_folder_json(hub_folder)) known.memory_entries = project::memory_md_entries(folder->path);
  for (const hub::DocEntry& doc : hub::read_docs_folder(hub_folder)) known.notes.push_back(doc.name);
  return known;
}

std::vector<PreflightSlot> find_preflight_slots(const fs::path& data_root, const fs::path& hub_folder,
                                                std::string_view goal_text) {
  std::vector<PreflightSlot> slots = extract_preflight_slots(goal_text);
  // The known lists are read from disk only when there is something to fill.
  if (!slots.empty()) fill_preflight_slots(slots, gather_known_info(data_root, hub_folder));
  std::vector<std::string> filled;
  std::vector<std::string> left_labels;
  std::vector<PreflightSlot> left;
  for (PreflightSlot& slot : slots) {
    if (slot.source) {
      filled.push_back(fmt::format("{} by {}", slot.label, *slot.source));
    } else {
      // The label is copied before the slot is moved from; the log line below still needs it.
      left_labels.push_back(slot.label);
      left.push_back(std::move(slot));
    }
  }
  system::log_line("preflight", fmt::format("{} slot(s) found, {} filled ({}), {} left for the user ({})",
                                            slots.size(), filled.size(), join(filled, ", "), left.size(),
                                            join(left_labels, ", ")));
  return left;
}

std::string required_info_piece(const fs::path& hub_folder, std::string_view goal_text) {
  // The data root is derived from the hub folder, so callers need to pass only the latter.
  std::vector<PreflightSlot> left = find_preflight_slots(hub_data_folder(hub_folder), hub_folder, goal_text);
  if (left.empty()) return {};
  std::vector<std::string> quoted;
  for (const PreflightSlot& slot : left) quoted.push_back(fmt::format("'{}'", slot.label));
  std::string labels = join(quoted, ", ");
  if (system::ui_is_korean())
    return fmt::format(
        "이 목표에는 사용자만 아는 정보가 필요해 보입니다: {}. vault_list, MEMORY.md, doc_list로 먼저 찾아 "
        "채우세요. 그래도 비어 있는 것만 '{}'로 시작하는 질문 하나에 모두 묶어 한 번만 짧게 묻고, 답을 받은 뒤 "
        "진행하세요. 그 밖의 결정은 묻지 말고 추천안으로 정하세요. ",
        labels, "[필수 정보]");
  // The closing blank lets another piece of the prompt follow directly; the Korean text ends the
  // same way.
  return fmt::format(
      "This goal seems to need information only the user has: {}. Look for it first with vault_list, MEMORY.md "
      "and doc_list. Ask only for what is still missing, all of it in one short question that starts with '{}', "
      "once, and go on after the answer. Decide everything else by your own recommendation. ",
      labels, "[Required info]");
}

std::string failure_lessons_piece(const fs::path& data_root, std::string_view title, std::string_view goal,
                                  const std::vector<std::string>& paths) {
  mail::FailureMemoryStore memory = mail::load_failure_memory(data_root);
  if (memory.lessons.empty()) return {};
  mail::FailureContext context = mail::failure_memory_context(memory, title, goal, paths, 3);
  if (context.lessons.empty() || context.text.empty()) return {};
  std::string text = std::move(context.text);
  // The limit counts characters, not bytes, so Korean lessons get as much room as English ones.
  if (system::utf8_char_count(text) > 1200) {
    std::size_t bytes = 0;
    // Keeps 1199 characters and leaves the 1200th for the ellipsis. Each round takes a lead byte
    // and its continuation bytes, so the cut never splits a character.
    for (std::size_t chars = 0; bytes < text.size() && chars < 1199; ++chars) {
      ++bytes;
      while (bytes < text.size() && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) ++bytes;
    }
    text.resize(bytes);
    text += "…";
  }
  system::log_line("mission", fmt::format("failure memory injected {} relevant lesson(s) into brief ({} chars)",
                                          context.lessons.size(), text.size()));
  return " " + text;
}

}  // namespace bm::mission
