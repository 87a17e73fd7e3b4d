/*
 * Picks one of the known language codes for a request and answers with that language's labels from
 * a JSON document compiled into the program. The document is parsed on first use and then shared,
 * read only, by later requests. phone_label_texts asks phone_language for the code, copies that
 * language's object and adds the code and the writing direction.
 */
#include "phone/phone_texts.h"

#include <array>
#include <mutex>
#include <stdexcept>

#include "system/json.h"
#include "system/text.h"

namespace bm::app::phone_data {

namespace {

// The included file supplies the initializer itself, which is why the semicolon stands on its own
// line after it.
constexpr std::string_view kDocument =
#include "phone/phone_label_document.inc"
    ;

// The size has to equal the number of codes: a spare slot would be an empty code, and an empty
// "lang" value would match it.
constexpr std::array<std::string_view, 40> kCodes = {
    "ar", "ca", "cs", "da", "de", "el", "en", "en-AU", "en-GB", "es", "es-419", "fi", "fr", "fr-CA",
    "he", "hi", "hr", "hu", "id", "it", "ja", "ko", "ms", "nb", "nl", "pl", "pt-BR", "pt-PT",
    "ro", "ru", "sk", "sl", "sv", "th", "tr", "uk", "vi", "zh-HK", "zh-Hans", "zh-Hant"};

// call_once lets concurrent first requests share one parse. If the parse throws, the flag stays
// unset and the next call tries again.
const Json& label_document() {
  static std::once_flag once;
  static Json document;
  std::call_once(once, [] {
    auto parsed = parse_json(kDocument);
    // The document is part of the build; one that does not parse is a build defect.
    if (!parsed || !parsed->is_object()) throw std::logic_error("shipped mobile words");
    document = std::move(*parsed);
  });
  return document;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

// Tries the whole tag, then the Chinese and Portuguese rules, then the part before the first
// hyphen, then "en". So "fr_ca" gives "fr-CA", "de-AT" gives "de" and "no" gives "en". A "lang"
// value that is present but empty still hides the header.
std::string phone_language(const std::map<std::string, std::string>& query,
                           const std::map<std::string, std::string>& headers) {
  std::string asked = "en";
  if (auto lang = query.find("lang"); lang != query.end())
    asked = lang->second;
  else if (auto header = headers.find("accept-language"); header != headers.end())
    asked = header->second;
  // Only the first language of a header list counts, without its weight: "fr-CH, en;q=0.9" becomes
  // "fr-CH".
  std::string text(system::trim(std::string_view(asked).substr(0, asked.find_first_of(";,"))));
  for (char& c : text)
    if (c == '_') c = '-';
  std::string lower = ascii_lower(text);
  for (auto code : kCodes)
    if (ascii_lower(code) == lower) return std::string(code);
  if (lower.size() >= 2) {
    // There is no bare "zh" or "pt" code, so the base match below could not find one. "zh-TW"
    // becomes "zh-Hant" and plain "zh" "zh-Hans"; "zh-HK" was already matched exactly above.
    if (lower.starts_with("zh"))
      return lower.find("hant") != std::string::npos || lower.find("tw") != std::string::npos ||
                     lower.find("hk") != std::string::npos
                 ? "zh-Hant"
                 : "zh-Hans";
    if (lower.starts_with("pt")) return lower.find("br") != std::string::npos ? "pt-BR" : "pt-PT";
  }
  std::string base = lower.substr(0, lower.find('-'));
  for (auto code : kCodes)
    if (code == base) return std::string(code);
  return "en";
}

phone::PhoneReply phone_label_texts(const std::map<std::string, std::string>& query,
                                    const std::map<std::string, std::string>& headers) {
  std::string code = phone_language(query, headers);
  const Json& document = label_document();
  // Takes a copy, so the two added members do not end up in the shared document. A language
  // without an object there yields just those two members.
  Json out = document.contains(code) && document[code].is_object() ? document[code] : Json::object();
  out["_lang"] = code;
  out["_rtl"] = code == "ar" || code == "he";
  return phone::json_reply(200, out);
}

}  // namespace bm::app::phone_data
