#pragma once
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bm::system {

struct LanguageInfo {
  std::string_view code;  // a language tag, compared exactly
  std::string_view english_name;
  std::string_view native_name;
};

// The interface languages, in the order every listing keeps.
inline constexpr std::array<LanguageInfo, 40> SUPPORTED_LANGUAGES = {{
    {"ar", "Arabic", "العربية"},
    {"ca", "Catalan", "Català"},
    {"cs", "Czech", "Čeština"},
    {"da", "Danish", "Dansk"},
    {"de", "German", "Deutsch"},
    {"el", "Greek", "Ελληνικά"},
    {"en", "English", "English"},
    {"en-AU", "Australian English", "English (Australia)"},
    {"en-GB", "British English", "English (UK)"},
    {"es", "Spanish", "Español"},
    {"es-419", "Latin American Spanish", "Español (Latinoamérica)"},
    {"fi", "Finnish", "Suomi"},
    {"fr", "French", "Français"},
    {"fr-CA", "Canadian French", "Français (Canada)"},
    {"he", "Hebrew", "עברית"},
    {"hi", "Hindi", "हिन्दी"},
    {"hr", "Croatian", "Hrvatski"},
    {"hu", "Hungarian", "Magyar"},
    {"id", "Indonesian", "Bahasa Indonesia"},
    {"it", "Italian", "Italiano"},
    {"ja", "Japanese", "日本語"},
    {"ko", "Korean", "한국어"},
    {"ms", "Malay", "Bahasa Melayu"},
    {"nb", "Norwegian Bokmål", "Norsk bokmål"},
    {"nl", "Dutch", "Nederlands"},
    {"pl", "Polish", "Polski"},
    {"pt-BR", "Brazilian Portuguese", "Português (Brasil)"},
    {"pt-PT", "European Portuguese", "Português (Portugal)"},
    {"ro", "Romanian", "Română"},
    {"ru", "Russian", "Русский"},
    {"sk", "Slovak", "Slovenčina"},
    {"sl", "Slovenian", "Slovenščina"},
    {"sv", "Swedish", "Svenska"},
    {"th", "Thai", "ไทย"},
    {"tr", "Turkish", "Türkçe"},
    {"uk", "Ukrainian", "Українська"},
    {"vi", "Vietnamese", "Tiếng Việt"},
    {"zh-Hans", "Simplified Chinese", "简体中文"},
    {"zh-Hant", "Traditional Chinese", "繁體中文"},
    {"zh-HK", "Traditional Chinese (Hong Kong)", "繁體中文（香港）"},
}};

// The row with exactly this code, case included.
const LanguageInfo* find_language(std::string_view code);

// The language for the interface: the one saved in the data folder's settings, else
// BRINDLEMOR_LANGUAGE, BRINDLEMOR_LANG, the system locale.
LanguageInfo resolve_language(const std::optional<std::filesystem::path>& data);
// BRINDLEMOR_LANGUAGE, else BRINDLEMOR_LANG, else the language this process settled on
// (set_process_language), else the system locale; may be empty.
std::string configured_language();
// The language the desktop program speaks when no variable names one: the choice saved
// in the settings at start-up, then each choice the user makes in the window; none
// follows the system locale again.
void set_process_language(std::optional<std::string> code);
// Whether the core speaks Korean rather than English.
bool ui_is_korean();
// Maps any locale name or language tag onto a row of the table (English by default).
LanguageInfo normalize_language(std::string_view text);
// The first preferred locale of the environment, worked out once per process.
std::optional<std::string> system_locale();
// The same, read from the environment now (LANGUAGE, LC_ALL, LC_MESSAGES, LANG).
std::optional<std::string> locale_from_environment();
// Whether a label stands for the user ("나", "Me", or either followed by " →").
bool is_self_name(std::string_view text);

}  // namespace bm::system
