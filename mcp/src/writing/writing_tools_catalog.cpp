/*
 * Keeps the catalog of writing tools as one JSON text compiled into the program, so reading it
 * needs no file and no network. The text goes out as a view, and `writing_tools_catalog` parses it
 * once and keeps the parsed form for the life of the process. Nothing here checks the JSON: that
 * parse runs without exceptions, so a missing comma or bracket breaks neither the build nor the
 * parse call, but leaves callers with a discarded value and no languages at all. Parse the text
 * after each edit for that reason.
 */
#include "writing/writing_tools.h"

namespace bm::mcp {

// Replaced with each release from the nightly list of permissively licensed tools.
std::string_view writing_tools_catalog_text() {
  // `static` matters because the function returns a view, and the characters must outlive the
  // call. The raw string ends at the first `)catalog"`, so quotes, backslashes and parentheses can
  // stand in the JSON as they are, but that one sequence cannot. A language without tools of its
  // own keeps its entry with an empty `sources` array, so a lookup by code still finds its name.
  // Regional codes inherit nothing: "en-AU" and "en-GB" repeat the four tools of "en" in full, so
  // a changed star count or description there has to be changed in three places.
  static constexpr std::string_view kCatalog = R"catalog({
 "about": "Open-source writing tools with permissive licenses, by language, for checking a long text; tools good for any language are listed under multilingual.",
 "licenses": [
  "MIT",
  "Apache-2.0",
  "BSD-2-Clause",
  "BSD-3-Clause",
  "ISC",
  "0BSD",
  "Unlicense",
  "CC0-1.0",
  "Zlib",
  "MPL-2.0",
  "BSL-1.0"
 ],
 "multilingual": [
  {
   "repo": "errata-ai/vale",
   "url": "https://github.com/errata-ai/vale",
   "license": "MIT",
   "stars": 4800,
   "description": "A prose linter that checks text against style rules you write, in any language."
  },
  {
   "repo": "Automattic/harper",
   "url": "https://github.com/Automattic/harper",
   "license": "Apache-2.0",
   "stars": 7000,
   "description": "An offline grammar checker that runs in editors and the browser."
  },
  {
   "repo": "textlint/textlint",
   "url": "https://github.com/textlint/textlint",
   "license": "MIT",
   "stars": 2900,
   "description": "A pluggable linter for natural-language text and Markdown."
  },
  {
   "repo": "retextjs/retext",
   "url": "https://github.com/retextjs/retext",
   "license": "MIT",
   "stars": 2400,
   "description": "A natural-language processor with plugins that check prose."
  }
 ],
 "languages": {
  "ar": {
   "name": "Arabic",
   "sources": []
  },
  "ca": {
   "name": "Catalan",
   "sources": []
  },
  "cs": {
   "name": "Czech",
   "sources": []
  },
  "da": {
   "name": "Danish",
   "sources": []
  },
  "de": {
   "name": "German",
   "sources": []
  },
  "el": {
   "name": "Greek",
   "sources": []
  },
  "en": {
   "name": "English",
   "sources": [
    {
     "repo": "amperser/proselint",
     "url": "https://github.com/amperser/proselint",
     "license": "BSD-3-Clause",
     "stars": 4400,
     "description": "A linter for English prose that flags clichés, jargon and redundancy."
    },
    {
     "repo": "btford/write-good",
     "url": "https://github.com/btford/write-good",
     "license": "MIT",
     "stars": 5000,
     "description": "Naive linter for English prose: passive voice, weasel words, wordiness."
    },
    {
     "repo": "get-alex/alex",
     "url": "https://github.com/get-alex/alex",
     "license": "MIT",
     "stars": 4800,
     "description": "Catches insensitive and inconsiderate writing in English."
    },
    {
     "repo": "errata-ai/vale",
     "url": "https://github.com/errata-ai/vale",
     "license": "MIT",
     "stars": 4800,
     "description": "A prose linter with English style packages."
    }
   ]
  },
  "en-AU": {
   "name": "Australian English",
   "sources": [
    {
     "repo": "amperser/proselint",
     "url": "https://github.com/amperser/proselint",
     "license": "BSD-3-Clause",
     "stars": 4400,
     "description": "A linter for English prose that flags clichés, jargon and redundancy."
    },
    {
     "repo": "btford/write-good",
     "url": "https://github.com/btford/write-good",
     "license": "MIT",
     "stars": 5000,
     "description": "Naive linter for English prose: passive voice, weasel words, wordiness."
    },
    {
     "repo": "get-alex/alex",
     "url": "https://github.com/get-alex/alex",
     "license": "MIT",
     "stars": 4800,
     "description": "Catches insensitive and inconsiderate writing in English."
    },
    {
     "repo": "errata-ai/vale",
     "url": "https://github.com/errata-ai/vale",
     "license": "MIT",
     "stars": 4800,
     "description": "A prose linter with English style packages."
    }
   ]
  },
  "en-GB": {
   "name": "British English",
   "sources": [
    {
     "repo": "amperser/proselint",
     "url": "https://github.com/amperser/proselint",
     "license": "BSD-3-Clause",
     "stars": 4400,
     "description": "A linter for English prose that flags clichés, jargon and redundancy."
    },
    {
     "repo": "btford/write-good",
     "url": "https://github.com/btford/write-good",
     "license": "MIT",
     "stars": 5000,
     "description": "Naive linter for English prose: passive voice, weasel words, wordiness."
    },
    {
     "repo": "get-alex/alex",
     "url": "https://github.com/get-alex/alex",
     "license": "MIT",
     "stars": 4800,
     "description": "Catches insensitive and inconsiderate writing in English."
    },
    {
     "repo": "errata-ai/vale",
     "url": "https://github.com/errata-ai/vale",
     "license": "MIT",
     "stars": 4800,
     "description": "A prose linter with English style packages."
    }
   ]
  },
  "es": {
   "name": "Spanish",
   "sources": []
  },
  "es-419": {
   "name": "Latin American Spanish",
   "sources": []
  },
  "fi": {
   "name": "Finnish",
   "sources": []
  },
  "fr": {
   "name": "French",
   "sources": []
  },
  "fr-CA": {
   "name": "Canadian French",
   "sources": []
  },
  "he": {
   "name": "Hebrew",
   "sources": []
  },
  "hi": {
   "name": "Hindi",
   "sources": []
  },
  "hr": {
   "name": "Croatian",
   "sources": []
  },
  "hu": {
   "name": "Hungarian",
   "sources": []
  },
  "id": {
   "name": "Indonesian",
   "sources": []
  },
  "it": {
   "name": "Italian",
   "sources": []
  },
  "ja": {
   "name": "Japanese",
   "sources": [
    {
     "repo": "textlint-ja/textlint-rule-preset-ja-technical-writing",
     "url": "https://github.com/textlint-ja/textlint-rule-preset-ja-technical-writing",
     "license": "MIT",
     "stars": 300,
     "description": "textlint rules for Japanese technical writing."
    },
    {
     "repo": "textlint-ja/textlint-rule-preset-japanese",
     "url": "https://github.com/textlint-ja/textlint-rule-preset-japanese",
     "license": "MIT",
     "stars": 100,
     "description": "textlint rules for plain Japanese text."
    }
   ]
  },
  "ko": {
   "name": "Korean",
   "sources": []
  },
  "ms": {
   "name": "Malay",
   "sources": []
  },
  "nb": {
   "name": "Norwegian Bokmål",
   "sources": []
  },
  "nl": {
   "name": "Dutch",
   "sources": []
  },
  "pl": {
   "name": "Polish",
   "sources": []
  },
  "pt-BR": {
   "name": "Brazilian Portuguese",
   "sources": []
  },
  "pt-PT": {
   "name": "European Portuguese",
   "sources": []
  },
  "ro": {
   "name": "Romanian",
   "sources": []
  },
  "ru": {
   "name": "Russian",
   "sources": []
  },
  "sk": {
   "name": "Slovak",
   "sources": []
  },
  "sl": {
   "name": "Slovenian",
   "sources": []
  },
  "sv": {
   "name": "Swedish",
   "sources": []
  },
  "th": {
   "name": "Thai",
   "sources": []
  },
  "tr": {
   "name": "Turkish",
   "sources": []
  },
  "uk": {
   "name": "Ukrainian",
   "sources": []
  },
  "vi": {
   "name": "Vietnamese",
   "sources": []
  },
  "zh-Hans": {
   "name": "Simplified Chinese",
   "sources": []
  },
  "zh-Hant": {
   "name": "Traditional Chinese",
   "sources": []
  },
  "zh-HK": {
   "name": "Traditional Chinese (Hong Kong)",
   "sources": []
  }
 }
})catalog";
  // The view points into static storage, so callers may keep it as long as they like without
  // copying. Its length was fixed at compile time and covers the text from the opening brace to
  // the closing one, with no newline before or after. A tool can stand both under `multilingual`
  // and under a language, as "errata-ai/vale" does, so a reader that joins the two lists meets it
  // twice and has to drop the repeat by its `repo` value.
  return kCatalog;
}

}  // namespace bm::mcp
