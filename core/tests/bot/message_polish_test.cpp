/*
 * Checks the passes that turn a bot's raw text into a short, plain message, first singly and then
 * through the two functions that polish whole messages. The character pass deals with markup,
 * emoji, dashes and links, the jargon pass with commands and paths, and the phrase pass with
 * greetings and thanks. The polished result also names the rules that changed something, and an
 * untouched message has none. Throughout, a pass that would leave nothing to say tends to keep the
 * text or put a plain sentence in its place.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "bot/message_chars.h"
#include "bot/message_jargon.h"
#include "bot/message_phrases.h"
#include "bot/message_polish.h"
#include "support/app_log.h"
#include "system/text.h"
#include "system/text_polish.h"

namespace bm::bot {
namespace {

using Rules = std::vector<std::string>;

TEST(MessageChars, TheCharacterPassNamesWhatItChanged) {
  // The language picks the replacement: a spaced dash becomes a comma and space in English, but
  // the full-width marks of Japanese and Chinese. Context matters too: a Japanese wave dash goes
  // at the end of a phrase but stays between digits as a range, and a message that is nothing but
  // a link keeps it.
  struct Case {
    std::string_view text, language, want;
    // Compared as a vector, so the order in which rules are reported is part of the expectation.
    Rules rules;
  } cases[] = {
      {"see [the page](https://x.io/a) now", "en", "see the page now", {"markdown"}},
      {"[1](x) and [word] stay", "en", "[1](x) and [word] stay", {}},
      {"**Done** \u2705 \u2014 all green!!", "en", "Done, all green!", {"markdown", "emoji", "dash"}},
      {"\u5b8c\u4e86 \u2014 \u6b21\u3078", "ja", "\u5b8c\u4e86\u3001\u6b21\u3078", {"dash"}},
      {"\u5b8c\u4e86 \u2014 \u6b21\u3078", "zh-Hans", "\u5b8c\u4e86\uff0c\u6b21\u3078", {"dash"}},
      {"\u300c\ubc30\ud3ec\u300d \uc644\ub8cc", "ko", "'\ubc30\ud3ec' \uc644\ub8cc", {"typography"}},
      {"A\u00b7B", "ko", "A, B", {"typography"}},
      {"A \u00b7 B", "ko", "A B", {"typography"}},
      {"\u3088\u308d\u3057\u304f\u301c", "ja", "\u3088\u308d\u3057\u304f", {"typography"}},
      {"1\u301c3", "ja", "1\u301c3", {}},
      {"\\[x\\]", "en", "[x]", {"markdown"}},
      {"ends in \\", "en", "ends in \\", {}},
      {"https://example.com/only", "en", "https://example.com/only", {}},
      {"Read (https://a.io/x) then https://b.io done", "en", "Read then done", {"jargon"}},
      {"`npm test`  passes ?!", "en", "npm test passes?", {"markdown"}},
  };
  for (const auto& c : cases) {
    SanitizedText got = sanitize_message_text(c.text, c.language);
    EXPECT_EQ(got.text, c.want) << c.text;
    EXPECT_EQ(got.rules, c.rules) << c.text;
  }
}

TEST(MessageChars, LinePasses) {
  // Only the links go; the three spaces around them are left for the spacing pass to merge.
  EXPECT_EQ(strip_bare_urls("a https://x.io/p http://y.io b"), "a   b");
  // The space before a mark is removed, but the two marks that then meet are not merged, whereas
  // an adjacent "?!" shrinks to "?".
  EXPECT_EQ(normalize_spacing_and_marks("Done! !"), "Done!!");
  EXPECT_EQ(normalize_spacing_and_marks("so  \n far ,ok ?!"), "so far,ok?");
  // The fence lines go, even with a language tag, indent or carriage return, and the code between
  // them stays.
  EXPECT_EQ(drop_code_fences("```sh\nmake\r\n  ```\nafter"), "make\nafter");
  struct {
    std::string_view line, want;
  } markers[] = {{"- item", "item"}, {"-item", "-item"}, {"-", "-"}, {"12) step", "step"}, {"\u2022  dot", "dot"}};
  for (const auto& m : markers) EXPECT_EQ(strip_list_marker(m.line), m.want) << m.line;
  // A space must follow the dot, which keeps decimals from passing as list items; a four-digit
  // number is refused as well.
  EXPECT_FALSE(is_numbered_item("1.5 million"));
  EXPECT_TRUE(is_numbered_item("1. Step"));
  EXPECT_TRUE(is_numbered_item("  12) Step"));
  EXPECT_FALSE(is_numbered_item("1234. Step"));
  // Inline numbers are taken as steps only when there are at least two, so a lone "1." stays. The
  // flag tells whether the text changed.
  EXPECT_EQ(strip_step_numbers("Do 1. this 2) that"), (std::pair<std::string, bool>{"Do this that", true}));
  EXPECT_EQ(strip_step_numbers("Do 1. this"), (std::pair<std::string, bool>{"Do 1. this", false}));
  EXPECT_EQ(strip_leading_separators(" ,\u3001. rest "), "rest");
  // Markers go in pairs: of three asterisks one is left, and a single tilde is untouched.
  EXPECT_EQ(system::strip_emphasis_markers("***a__b~c"), "*ab~c");
  EXPECT_EQ(system::strip_heading_marks("### Title"), "Title");
  // Seven marks are more than a heading can have, and a mark without a space after it is a tag.
  EXPECT_EQ(system::strip_heading_marks("####### x"), "####### x");
  EXPECT_EQ(system::strip_heading_marks("#tag"), "#tag");
  // A run of dashes gives one separator and takes the spaces around it along, so no double gap
  // remains.
  EXPECT_EQ(system::replace_dashes("a \u2015\u2015 b\u2013c", ", "), "a, b, c");
}

// A tool name alone is not enough, or "git is fine" would lose its subject. Once a command is
// recognised, its flags, their values and its paths go with it, including a Korean particle
// attached to the last one. Slashed word pairs such as "read/write" must survive.
TEST(MessageJargon, ShellCommandsGoAndWordsStay) {
  struct Case {
    std::string_view line, want;
    bool changed;
  } cases[] = {
      {"ran cargo test --workspace", "ran", true},
      {"uv run pytest -q tests/test_bot.py", "", true},
      {"Run npm install first", "Run install first", true},
      {"Edit src/main.rs\uc640 tests/a.rs", "Edit", true},
      {"the and/or case", "the and/or case", false},
      {"git is fine", "git is fine", false},
      {"env FOO=1 make build", "make build", true},
      {"see  --output dist/app.js now", "see now", true},
      {"built it && shipped", "built it shipped", true},
      {"read/write both", "read/write both", false},
      {"git log -n 5 main\uc744 \ubd24\ub2e4", "\ubd24\ub2e4", true},
  };
  for (const auto& c : cases) {
    auto [text, changed] = strip_shell_commands(c.line);
    EXPECT_EQ(text, c.want) << c.line;
    EXPECT_EQ(changed, c.changed) << c.line;
  }
}

TEST(MessageJargon, TokenTests) {
  // A slash alone does not make a path, as word pairs, dates and links have one too. A known
  // folder, a file extension, an underscore or a second slash tips the balance: "src/x" passes and
  // "and/or" does not.
  for (auto path : {"~/x", "./a", "/home/u", "src/x", "a/b/c", "docs/", "x/y.md", "my_dir/x", "/etc/hosts", "C:\\x"})
    EXPECT_TRUE(looks_like_path(path)) << path;
  for (auto word : {"and/or", "read/write", "12/25", "ab", "https://x.io/a", "/x", "naïve/x"})
    EXPECT_FALSE(looks_like_path(word)) << word;
  EXPECT_TRUE(is_cli_flag("-q"));
  EXPECT_TRUE(is_cli_flag("--all=1"));
  EXPECT_FALSE(is_cli_flag("-abcde"));
  EXPECT_FALSE(is_cli_flag("-1"));
  EXPECT_TRUE(flag_takes_value("--output"));
  // The value is already attached, so the next word must not be swallowed as one.
  EXPECT_FALSE(flag_takes_value("--output=x"));
  EXPECT_TRUE(is_script_file("run.sh"));
  EXPECT_FALSE(is_script_file(".sh"));
  EXPECT_TRUE(has_file_extension("A.JSON"));
  // With false the word itself must look like an argument, as HEAD and foo-bar do; with true even
  // a plain word is accepted.
  EXPECT_TRUE(is_command_argument("HEAD", false));
  EXPECT_FALSE(is_command_argument("the", false));
  EXPECT_TRUE(is_command_argument("foo-bar", false));
  EXPECT_TRUE(is_command_argument("value", true));
  // Brackets, quotes and end marks are peeled off first, then the Korean particle is split from
  // the file name so that the name can be tested alone. Without a particle the second part is
  // empty.
  EXPECT_EQ(split_token_particle("(src/a.rs\ub97c)"), (std::pair<std::string, std::string>{"src/a.rs", "\ub97c"}));
  EXPECT_EQ(split_token_particle("`x.py`\uc758!"), (std::pair<std::string, std::string>{"x.py", "\uc758"}));
  EXPECT_EQ(split_token_particle("\"done.\""), (std::pair<std::string, std::string>{"done", ""}));
}

TEST(MessageJargon, TagsProbesAndCheckWords) {
  EXPECT_EQ(strip_internal_tags("[gh:#12] Fixed the login"), "Fixed the login");
  EXPECT_EQ(strip_internal_tags("[note] keep"), "[note] keep");
  EXPECT_EQ(strip_internal_tags("a [HN]  b [wf:3]"), "a b");
  EXPECT_EQ(strip_internal_tags("probe exited 1: disk almost full"), "disk almost full");
  // The probe prefix is dropped only when a reason follows it; here nothing would be left.
  EXPECT_EQ(strip_internal_tags("probe exited 1"), "probe exited 1");
  // Empty and punctuation-only lines count too: such a line says nothing beyond "run" or "check".
  // One more real word, as in "Run the deploy", makes it content.
  for (auto yes : {"Run.", "\uac80\uc99d\ud558\uc138\uc694", "", " -- ", "OK!", "\uc2e4\ud589 \ud6c4"})
    EXPECT_TRUE(is_check_word_line(yes)) << yes;
  EXPECT_FALSE(is_check_word_line("Run the deploy"));
}

TEST(MessagePhrases, OpenersAndClosingsGoWhileTextRemains) {
  struct Case {
    // Openers are removed repeatedly, so "Hi! Quick update:" goes in full, and the new first
    // letter is raised. A match must end at a word boundary, which saves "Updated", and a message
    // that is only a greeting is kept.
    std::string_view text, want;
  } openings[] = {
      {"Hello team, the build passed.", "The build passed."},
      {"Hi! Quick update: the build passed.", "The build passed."},
      {"Update the docs to the new layout.", "Update the docs to the new layout."},
      {"Updated the docs.", "Updated the docs."},
      {"Hello", "Hello"},
      {"Hello!", "Hello!"},
      {"It's worth noting that the cache is cold.", "The cache is cold."},
      {"\ub610\ud55c \ube4c\ub4dc\uac00 \ub05d\ub0ac\uc2b5\ub2c8\ub2e4", "\ube4c\ub4dc\uac00 \ub05d\ub0ac\uc2b5\ub2c8\ub2e4"},
      {"\ub610\ud55c\ubc88", "\ub610\ud55c\ubc88"},
      {"\uc548\ub155\ud558\uc138\uc694 \ube4c\ub4dc\uac00 \ub05d\ub0ac\uc2b5\ub2c8\ub2e4", "\ube4c\ub4dc\uac00 \ub05d\ub0ac\uc2b5\ub2c8\ub2e4"},
      {"  hi, iOS builds", "iOS builds"},
  };
  for (const auto& c : openings) EXPECT_EQ(strip_opening_phrases(c.text), c.want) << c.text;
  // Closings are also peeled from the end one after another, but the last remaining sentence
  // stays. Only the known word is matched, so "Many thanks" leaves "Many", while "nothanks" is one
  // word and stays whole.
  Case closings[] = {
      {"Done. Thanks!", "Done."},
      {"All set. Hope this helps! Thanks.", "All set."},
      {"Thanks!", "Thanks!"},
      {"Let me know if you have any questions.", "Let me know if you have any questions."},
      {"Many thanks", "Many"},
      {"nothanks", "nothanks"},
      {"\ud655\uc778\ud588\uc2b5\ub2c8\ub2e4. \uac10\uc0ac\ud569\ub2c8\ub2e4.", "\ud655\uc778\ud588\uc2b5\ub2c8\ub2e4."},
  };
  for (const auto& c : closings) EXPECT_EQ(strip_closing_phrases(c.text), c.want) << c.text;
  // Raising the first letter would spoil names such as x86 and iOS, so these are left alone.
  EXPECT_EQ(capitalize_first_letter("x86 box"), "x86 box");
  EXPECT_EQ(capitalize_first_letter("iOS"), "iOS");
  EXPECT_TRUE(is_greeting_line(" Hi team! "));
  EXPECT_TRUE(is_closing_line("Thanks!"));
  EXPECT_FALSE(is_closing_line("Best regards,"));
}

// Lines are joined into one. A single numbered item is merged into the text, but a list of three
// after a lead sentence is dropped. When removing a command leaves just "Run", a stock sentence in
// the message's language takes its place.
TEST(MessagePolish, OneShortPlainMessage) {
  struct Case {
    std::string_view text, language, want;
    Rules rules;
  } cases[] = {
      {"", "en", "", {}},
      {"  \n ", "en", "", {}},
      {"Hello", "en", "Hello", {}},
      {"Hello!", "en", "Hello!", {}},
      {"Run `npm test`", "en", "Ran an automated check.", {"jargon"}},
      {"Run `npm test`", "ko", "\uc790\ub3d9 \uc810\uac80\uc744 \uc2e4\ud589\ud588\uc2b5\ub2c8\ub2e4.", {"jargon"}},
      {"https://example.com/x", "en", "https://example.com/x", {}},
      {"The page needs work.\n1. open the page", "en", "The page needs work. open the page", {"markdown"}},
      {"The page needs work.\n1. open it\n2. read it\n3. close it", "en", "The page needs work.", {"markdown"}},
      {"\u7d42\u308f\u308a\u307e\u3057\u305f\u3002\u6b21\u306b\u9032\u307f\u307e\u3059\u3002", "ja",
       "\u7d42\u308f\u308a\u307e\u3057\u305f\u3002\u6b21\u306b\u9032\u307f\u307e\u3059\u3002", {}},
      {"## Shipped\n- **v2** is out \u2014 see https://x.io\nThanks!", "en", "Shipped v2 is out, see", {"markdown", "jargon", "dash", "closing"}},
  };
  for (const auto& c : cases) {
    PolishedMessage got = polish_bot_message(c.text, c.language);
    EXPECT_EQ(got.text, c.want) << c.text;
    EXPECT_EQ(got.rules, c.rules) << c.text;
  }
}

TEST(MessagePolish, TheLengthRuleKeepsThreeSentencesWithin280) {
  // Four sentences of 50 make 203 characters with the spaces, well under 280, so it is the limit
  // of three that drops the last one.
  std::string fifty = std::string(49, 'a') + ".";
  PolishedMessage four = polish_bot_message(fmt::format("{0} {0} {0} {0}", fifty), "en");
  EXPECT_EQ(four.text, fmt::format("{0} {0} {0}", fifty));
  EXPECT_EQ(four.rules, Rules{"length"});

  // This builds one sentence of 400 characters, which can't be shortened by dropping sentences.
  // The cut keeps 279 characters, ending right after the 56th "word", and the ellipsis is the
  // 280th.
  std::string words;
  while (words.size() < 400) words += "word ";
  words = std::string(system::trim(words)) + ".";
  PolishedMessage one = polish_bot_message(words, "en");
  EXPECT_LE(system::utf8_char_count(one.text), 280u);
  EXPECT_TRUE(one.text.ends_with("word…")) << one.text;

  // A lead of 20 characters is too little to stand alone, so the long tail is kept and cut at 280.
  // A lead of 100 is enough, and the tail goes entirely.
  std::string short_lead = std::string(19, 'b') + ".";
  std::string long_tail = std::string(299, 'c') + ".";
  PolishedMessage glued = polish_bot_message(short_lead + " " + long_tail, "en");
  EXPECT_EQ(glued.text, truncate_chars(short_lead + " " + long_tail, 280));
  std::string long_lead = std::string(99, 'd') + ".";
  EXPECT_EQ(polish_bot_message(long_lead + " " + long_tail, "en").text, long_lead);
}

TEST(MessagePolish, TruncationAndTheLogLine) {
  std::string exact(280, 'x');
  EXPECT_EQ(truncate_chars(exact, 280), exact);
  std::string over = exact + "y";
  // The ellipsis counts towards the limit, so 279 letters remain. There is no space to fall back
  // to, and the word is split.
  std::string cut = truncate_chars(over, 280);
  EXPECT_EQ(system::utf8_char_count(cut), 280u);
  EXPECT_TRUE(cut.ends_with("…"));
  // Limits count characters, not bytes. Four would fit before the ellipsis, but that splits the
  // second word, so the cut moves back to the space.
  EXPECT_EQ(truncate_chars("\ud55c\uae00 \ub2e8\uc5b4 \ub9ce\uc774", 5), "\ud55c\uae00…");

  bm::testing::LogSince log;
  polish_bot_message("Hi! The build passed.", "en");
  polish_bot_message("Nothing to change.", "en");
  polish_bot_message("   ", "en");
  std::string text = log.text();
  // The greeting takes "Hi! " with it, 4 of 21 characters. A message that needed no change must
  // not show up in the log.
  EXPECT_NE(text.find("bot message polished (en): 21 -> 17 chars (greeting)"), std::string::npos) << text;
  EXPECT_EQ(text.find("Nothing to change"), std::string::npos);
}

TEST(MessagePolish, LongRepliesKeepTheirLines) {
  // Greeting and closing lines are dropped whole, while the line break between the remaining ones
  // survives.
  EXPECT_EQ(polish_multiline_message("Hi team!\nThe build passed.\n**Two** tests were slow.\nThanks!", "en", 4000),
            "The build passed.\nTwo tests were slow.");
  EXPECT_EQ(polish_multiline_message("Best regards,", "en", 4000), "Best regards,");
  EXPECT_EQ(polish_multiline_message("Hi team!", "en", 4000), "Hi team!");
  EXPECT_EQ(polish_multiline_message("", "en", 4000), "");
  std::string big(50, 'z');
  // The two lines make 101 characters with the break. The cut does not retreat to that break,
  // which would leave 51 with the ellipsis, but fills the limit.
  EXPECT_EQ(system::utf8_char_count(polish_multiline_message(big + "\n" + big, "en", 60)), 60u);
}

}  // namespace
}  // namespace bm::bot
