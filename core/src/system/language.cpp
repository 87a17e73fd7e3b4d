/*
 * Works out which interface language applies and maps free-form locale names onto rows of the
 * supported table. Raw names come from the saved settings, environment variables, the process-wide
 * choice or the system locale. normalize_language cuts a name into language, script and region,
 * map_language applies the regional rules, and find_language fetches the row, with English as the
 * fallback. configured_language returns the raw name, while resolve_language returns a row and
 * puts the saved setting first. The process-wide choice is shared under a mutex.
 */
#include "system/language.h"

#include <algorithm>
#include <optional>
#include <utf8proc.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "system/app_settings.h"
#include "system/text.h"

namespace bm::system {
namespace {

// A variable counts when it is set, valid UTF-8 and not empty.
std::optional<std::string> counting_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::string_view before_dot_or_at(std::string_view text) { return text.substr(0, text.find_first_of(".@")); }

// Malformed UTF-8 and empty text count as no letters. Beyond ASCII the range test relies on
// utf8proc numbering its letter categories in a row, from Lu to Lo.
bool is_letter_text(std::string_view piece) {
  for (size_t at = 0; at < piece.size();) {
    utf8proc_int32_t code;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(piece.data() + at),
                              static_cast<utf8proc_ssize_t>(piece.size() - at), &code);
    if (n <= 0) return false;
    bool letter = code < 0x80 ? ((code | 0x20) >= 'a' && (code | 0x20) <= 'z') : [&] {
      auto category = utf8proc_category(code);
      return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO;
    }();
    if (!letter) return false;
    at += static_cast<size_t>(n);
  }
  return !piece.empty();
}

bool is_three_digits(std::string_view piece) {
  return piece.size() == 3 && std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_any_of(std::string_view value, std::initializer_list<std::string_view> options) {
  return std::find(options.begin(), options.end(), value) != options.end();
}

// Expects lower-case pieces. A language without a rule comes back unchanged, so the caller must
// still look the result up in the table.
std::string map_language(const std::string& language, const std::optional<std::string>& script,
                         const std::optional<std::string>& region) {
  bool numeric = region && is_three_digits(*region);
  bool letters = region && !numeric;
  bool other_script = script && *script != "hant";
  if (language == "en") {
    if (!region) return "en";
    // A numeric area such as "en-001" names no single country and gets the British row.
    if (numeric) return "en-GB";
    if (is_any_of(*region, {"us", "ca", "ph", "pr", "gu", "as", "vi", "um", "mh", "mp"})) return "en";
    if (is_any_of(*region, {"au", "nz"})) return "en-AU";
    return "en-GB";
  }
  if (language == "es") return !region || *region == "es" ? "es" : "es-419";
  if (language == "fr") return letters && *region == "ca" ? "fr-CA" : "fr";
  if (language == "pt") return !region || *region == "br" ? "pt-BR" : "pt-PT";
  // The script can overrule the region: "zh-TW" gives zh-Hant, but "zh-Hans-TW" gives zh-Hans.
  // Without a letter region the script decides alone, and plain "zh" is zh-Hans.
  if (language == "zh" || language == "cmn") {
    if (!letters) return script && *script == "hant" ? "zh-Hant" : "zh-Hans";
    if (*region == "tw") return other_script ? "zh-Hans" : "zh-Hant";
    if (*region == "hk" || *region == "mo") return other_script ? "zh-Hans" : "zh-HK";
    return script && *script == "hant" ? "zh-Hant" : "zh-Hans";
  }
  if (language == "yue") return other_script ? "zh-Hans" : "zh-HK";
  if (language == "no" || language == "nn") return "nb";
  if (language == "iw") return "he";
  if (language == "in") return "id";
  return language;
}

}  // namespace

const LanguageInfo* find_language(std::string_view code) {
  for (const auto& row : SUPPORTED_LANGUAGES)
    if (row.code == code) return &row;
  return nullptr;
}

LanguageInfo normalize_language(std::string_view text) {
  std::string_view rest = before_dot_or_at(text);
  std::vector<std::string> pieces;
  size_t start = 0;
  // Runs one step past the end so that the last piece is closed too; empty pieces, as in "en__US",
  // are dropped.
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || rest[i] == '_' || rest[i] == '-') {
      if (i > start) pieces.push_back(to_lower(rest.substr(start, i - start)));
      start = i + 1;
    }
  }
  std::string code = "en";
  if (!pieces.empty()) {
    std::optional<std::string> script, region;
    // Script and region are searched for separately, so their order does not matter:
    // "zh_Hant_HK.UTF-8" gives "hant" and "hk", hence zh-HK.
    for (size_t i = 1; i < pieces.size() && !script; ++i)
      if (pieces[i].size() == 4 && is_letter_text(pieces[i])) script = pieces[i];
    for (size_t i = 1; i < pieces.size() && !region; ++i)
      if ((pieces[i].size() == 2 && is_letter_text(pieces[i])) || is_three_digits(pieces[i])) region = pieces[i];
    code = map_language(pieces[0], script, region);
  }
  if (const LanguageInfo* row = find_language(code)) return *row;
  // Names without a row, such as "C", end here; the dereference needs the table to keep its "en"
  // row.
  return *find_language("en");
}

// Entries are gathered in order of preference and the first wins: with LANGUAGE set to
// "ko_KR.UTF-8:en" the result is "ko-KR", whatever LANG says.
std::optional<std::string> locale_from_environment() {
  std::vector<std::string> entries;
  auto add = [&](std::string_view entry) {
    std::string cleaned(before_dot_or_at(entry));
    for (char& c : cleaned)
      if (c == '_') c = '-';
    if (std::find(entries.begin(), entries.end(), cleaned) == entries.end()) entries.push_back(cleaned);
  };
  if (const char* list = std::getenv("LANGUAGE"); list && *list) {
    std::string_view rest = list;
    while (!rest.empty()) {
      size_t colon = rest.find(':');
      std::string_view entry = rest.substr(0, colon);
      if (!entry.empty()) add(entry);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char* value = std::getenv(name); value && *value) add(value);
  if (entries.empty()) return std::nullopt;
  return entries.front();
}

std::optional<std::string> system_locale() {
  static std::once_flag once;
  static std::optional<std::string> locale;
  // Later changes to the environment are not seen here; threads that arrive during the first call
  // wait for its result.
  std::call_once(once, [] { locale = locale_from_environment(); });
  return locale;
}

namespace {
std::mutex process_language_mutex;
std::optional<std::string> process_language;  // guarded by process_language_mutex
}  // namespace

void set_process_language(std::optional<std::string> code) {
  // An empty code kept as a choice would hide the system locale in configured_language.
  if (code && code->empty()) code.reset();
  std::lock_guard lock(process_language_mutex);
  process_language = std::move(code);
}

std::string configured_language() {
  if (auto value = counting_env("BRINDLEMOR_LANGUAGE")) return *value;
  if (auto value = counting_env("BRINDLEMOR_LANG")) return *value;
  {
    std::lock_guard lock(process_language_mutex);
    if (process_language) return *process_language;
  }
  return system_locale().value_or("");
}

LanguageInfo resolve_language(const std::optional<std::filesystem::path>& data) {
  if (data) {
    // A saved name without a row gives English here and does not move on to the variables.
    if (auto saved = saved_ui_language(*data)) return normalize_language(*saved);
  }
  if (auto value = counting_env("BRINDLEMOR_LANGUAGE")) return normalize_language(*value);
  if (auto value = counting_env("BRINDLEMOR_LANG")) return normalize_language(*value);
  return normalize_language(configured_language());
}

// Goes by configured_language, so a language saved in the data folder counts only once it is
// handed to set_process_language.
bool ui_is_korean() {
  std::string lowered = to_lower_ascii(configured_language());
  return lowered.size() >= 2 && lowered.starts_with("ko");
}

bool is_self_name(std::string_view text) {
  for (std::string_view self : {std::string_view("나"), std::string_view("Me")}) {
    if (text == self) return true;
    // "Me → Bob" matches, "Mei" does not.
    if (text.starts_with(self) && text.substr(self.size()).starts_with(" →")) return true;
  }
  return false;
}

}  // namespace bm::system
