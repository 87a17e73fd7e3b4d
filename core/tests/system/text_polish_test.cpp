/*
 * Checks how prose is tidied and how that work is recorded. The first tests feed short strings to
 * the particle, marker, dash and sentence functions and compare whole results. The stock phrase
 * tests run the built-in list and then a small table of their own through the row matcher. The log
 * tests share a fixture whose folder is new for each test: lines are appended to one file, which
 * is cut back once it is both long and large. The summary tests then turn such lines into totals,
 * rates and ranked rows.
 */
#include <gtest/gtest.h>

#include "system/korean_particles.h"

#include <filesystem>
#include <map>
#include <fstream>

#include "support.h"
#include "support/temp_dir.h"
#include "system/json.h"
#include "system/polish_log.h"
#include "system/stock_phrases.h"
#include "system/sentences.h"
#include "system/text.h"
#include "system/text_polish.h"

namespace bm::system {
namespace {
namespace fs = std::filesystem;

// Each row offers both particle forms, and the sound that ends the word before them decides.
// Digits count as they are read in Korean: 3 ends in a consonant and takes 으로, while 1 ends in ㄹ,
// which takes 로 just as 서울 does. Closing marks such as **, a quote or "(file)" are looked past to
// find the word. With no word before it, the vowel form is taken, so "을(를) 확인" becomes "를 확인".
TEST(KoreanParticles, SettleOnTheWordBeforeThem) {
  static const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"JSON을(를) 읽었습니다", "JSON을 읽었습니다"},
      {"API을(를)", "API를"},
      {"URL(으)로", "URL로"},
      {"GitHub은(는)", "GitHub는"},
      {"Token이(가)", "Token이"},
      {"파일(file)을(를)", "파일(file)을"},
      {"서울(으)로", "서울로"},
      {"집(으)로", "집으로"},
      {"학교(으)로", "학교로"},
      {"책(이)다", "책이다"},
      {"사과(이)다", "사과다"},
      {"1(으)로", "1로"},
      {"3(으)로", "3으로"},
      {"2개은(는)", "2개는"},
      {"이름 은(는)", "이름 는"},
      {"을(를) 확인", "를 확인"},
      {"**굵게**을(를)", "**굵게**를"},
      {"Seoul과(와) Busan", "Seoul과 Busan"},
      {"Apple(이)다", "Apple이다"},
      {"release를(을) 봅니다", "release를 봅니다"},
      {"서울(으)로 집(으)로 바다(으)로", "서울로 집으로 바다로"},
      {"'3'과(와) 2와(과)", "'3'과 2와"},
      {"#12을(를) 7(이)다", "#12를 7이다"},
      {"(이)라면", "라면"},
      {"no particles (here)", "no particles (here)"},
  };
  for (const auto& c : cases) EXPECT_EQ(fix_korean_particles(c.in), c.out) << c.in;
}

// Markers go in pairs: "***x***" loses two asterisks a side and keeps one, and the lone asterisk
// in "a*b" stays. A heading mark needs a blank and a title after it, so "#Title" and "###" are
// left alone.
TEST(TextPolish, MarkersDashesHeadingsAndSentences) {
  EXPECT_EQ(strip_emphasis_markers("***x***"), "*x*");
  EXPECT_EQ(strip_emphasis_markers("~~x~~ a*b __c__"), "x a*b c");
  EXPECT_EQ(strip_heading_marks("#Title"), "#Title");
  EXPECT_EQ(strip_heading_marks("###"), "###");
  EXPECT_EQ(strip_heading_marks("## \t Title"), "Title");
  struct {
    const char* in;
    const char* out;
  } dashes[] = {
      {"A \u2014 B", "A, B"},
      {"A\u2015\u2015B", "A, B"},
      {"A\u2014\u2014B", "A, , B"},
      {"A\u2013B  ", "A, B  "},
      {"no dash here ", "no dash here "},
  };
  for (const auto& c : dashes) EXPECT_EQ(replace_dashes(c.in, ", "), c.out) << c.in;
  // A full stop inside a number does not end a sentence, a closing quote stays with the sentence
  // it ends, and line breaks split without leaving empty pieces. The row of escaped bytes splits
  // although no blank stands between its two halves.
  struct {
    const char* in;
    std::vector<std::string> out;
  } sentences[] = {
      {"Done. Next!", {"Done.", "Next!"}},
      {"Release 1.2 is out", {"Release 1.2 is out"}},
      {"\xEC\xB2\xAB\xEC\xA7\xB8\xE3\x80\x82\xEB\x91\x98\xEC\xA7\xB8", {"\xEC\xB2\xAB\xEC\xA7\xB8\xE3\x80\x82", "\xEB\x91\x98\xEC\xA7\xB8"}},
      {"He said \"go.\" Then left", {"He said \"go.\"", "Then left"}},
      {"a\n\n b", {"a", "b"}},
      {"", {}},
  };
  for (const auto& c : sentences) EXPECT_EQ(split_sentences(c.in), c.out) << c.in;
}

// "f(x) = 2" has parentheses but no particle pair, so a bracket alone must not trigger a change.
TEST(KoreanParticles, TextWithoutAPatternStaysAsItIs) {
  for (const char* text : {"no parenthesis", "f(x) = 2", ""}) EXPECT_EQ(fix_korean_particles(text), text);
}

// "Moreover" comes first in the text but second in the result, because hits follow the rows of the
// list. The code "en-GB" reaches the "en" rows through its primary part.
TEST(StockPhrases, FoundInListOrderWithCounts) {
  auto hits = stock_phrases_doc("Moreover, it is robust!!", "en-GB");
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].phrase, "robust");
  EXPECT_EQ(hits[1].phrase, "moreover");
  EXPECT_EQ(hits[2].phrase, "!!");
  EXPECT_EQ(hits[1].instead, "Drop it; one point a sentence needs no connector.");

  // Case is ignored and repeats are gathered into one hit with a count, not listed three times.
  hits = stock_phrases_doc("Robust robust ROBUST", "en");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].count, 3u);
}

TEST(StockPhrases, CodesApplyExactlyWithTheirPrimaryAndTheCatchAll) {
  // zh-Hant takes its own rows, the zh rows and the "*" rows.
  auto hits = stock_phrases_doc("总而言之 總而言之!!", "zh-Hant");
  // The "*" hit lies between the other two, so the order is again that of the list and not of how
  // closely a code matches.
  std::vector<std::string> phrases;
  for (const auto& h : hits) phrases.push_back(h.phrase);
  EXPECT_EQ(phrases, (std::vector<std::string>{"总而言之", "!!", "總而言之"}));
  // Codes are compared as written: "EN" is no "en".
  hits = stock_phrases_doc("moreover!!", "EN");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].phrase, "!!");
  // An empty code still gets the "*" rows, and nothing else.
  EXPECT_EQ(stock_phrases_doc("moreover!!", "").size(), 1u);
  // A phrase that ends in a blank needs the blank.
  EXPECT_TRUE(stock_phrases_doc("해당기능", "ko").empty());
  EXPECT_EQ(stock_phrases_doc("해당 기능", "ko").size(), 1u);
}

// Pins the form and size of the built-in list: code, tab, phrase, tab, advice, with blank lines
// and # lines skipped. Adding or removing a row means changing the totals below.
TEST(StockPhrases, EveryListRowHasThreeFields) {
  std::string_view list = stock_phrase_list();
  std::size_t rows = 0;
  std::map<std::string, std::size_t> per_code;
  while (!list.empty()) {
    auto end = list.find('\n');
    std::string_view line = list.substr(0, end);
    // A last line without a line break leaves an empty view, which ends the loop.
    list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
    if (line.empty() || line.starts_with('#')) continue;
    ++rows;
    auto first = line.find('\t');
    ASSERT_NE(first, std::string_view::npos) << line;
    ASSERT_NE(line.find('\t', first + 1), std::string_view::npos) << line;
    // The phrase lies between the two tabs. With tabs at 2 and 8 it starts at 3 and is 8 - 2 - 1 =
    // 5 characters long.
    std::string_view phrase = line.substr(first + 1, line.find('\t', first + 1) - first - 1);
    EXPECT_EQ(to_lower(phrase), phrase) << line;
    ++per_code[std::string(line.substr(0, first))];
  }
  EXPECT_EQ(rows, 589u);
  // The number of codes is checked before the lookups below, since operator[] on a map adds a code
  // that is not there and would change the size.
  EXPECT_EQ(per_code.size(), 36u);
  EXPECT_EQ(per_code["en"], 313u);
  EXPECT_EQ(per_code["de"], 105u);
  EXPECT_EQ(per_code["ko"], 17u);
  EXPECT_EQ(per_code["*"], 1u);
}

class PolishLog : public ::testing::Test {
 protected:
  bm::testing::TempDir data;
  // Must name the same path that append_polish_log derives from the data folder, because the tests
  // both prepare and read the file here.
  fs::path file() const { return data.path() / "logs" / "polish.jsonl"; }
};

// Fields left at their defaults are not written, so the first line has four keys. The second entry
// has its time cleared and still shows "at", as the append fills it in. The keys keep a fixed
// order whatever order they were set in: sent_back is set before ignored here but comes after it.
TEST_F(PolishLog, EntryKeepsOnlyWhatItSays) {
  PolishLogEntry entry;
  entry.at = "2026-03-01T09:30:00+09:00";
  entry.kind = "polish";
  entry.lang = "ko";
  entry.chars = 12;
  append_polish_log(data.path(), entry);
  entry.flagged = 2;
  entry.fixed = true;
  entry.sent_back = true;
  entry.ignored = {"delve"};
  entry.at.clear();
  append_polish_log(data.path(), entry);

  std::ifstream in(file());
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_EQ(first, R"({"at":"2026-03-01T09:30:00+09:00","kind":"polish","lang":"ko","chars":12})");
  Json parsed = Json::parse(second);
  std::vector<std::string> keys;
  for (auto it = parsed.begin(); it != parsed.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"at", "kind", "lang", "chars", "flagged", "fixed", "ignored", "sent_back"}));
  // The local time with its offset, to the second.
  EXPECT_EQ(parsed["at"].get<std::string>().size(), 25u);
  // In "2026-03-01T09:30:00+09:00" the date and time take 19 characters and the offset 6. Index 22
  // is the colon inside the offset, so a form such as "+0900" or "Z" would fail.
  EXPECT_EQ(parsed["at"].get<std::string>()[22], ':');
}

// A trim needs more than 5,000 lines and more than 300,000 bytes together, and keeps the newest
// 4,000 lines. The first two fills pass one limit each, the third passes both by the smallest
// step.
TEST_F(PolishLog, TrimmedOnlyPastBothLimits) {
  auto fill = [&](std::size_t lines, std::size_t bytes) {
    fs::create_directories(file().parent_path());
    std::ofstream out(file(), std::ios::binary | std::ios::trunc);
    // The file comes out at exactly the bytes asked for: the remainder is spread one byte each
    // over the first lines, and the 1 taken off leaves room for the line break. For 10 bytes in 3
    // lines the lines take 4, 3 and 3.
    std::size_t per = bytes / lines;
    for (std::size_t i = 0; i < lines; ++i) {
      std::string line = std::to_string(i);
      std::size_t size = per - 1 + (i < bytes % lines ? 1 : 0);
      line.resize(size, 'x');
      out << line << '\n';
    }
  };
  PolishLogEntry entry;
  entry.at = "t";
  entry.kind = "polish";
  // The exact bytes one append adds, line break included, so that each fill can stop short by that
  // much.
  std::string added = polish_log_line(entry) + "\n";

  // The sizes and line counts below are those of the file after the append.
  fill(5999, 300000 - added.size());
  append_polish_log(data.path(), entry);
  EXPECT_EQ(fs::file_size(file()), 300000u);  // 6,000 lines but under 300,001 bytes: kept whole

  fill(4999, 400000 - added.size());
  append_polish_log(data.path(), entry);
  EXPECT_EQ(fs::file_size(file()), 400000u);  // large but only 5,000 lines: kept whole

  fill(5000, 300001 - added.size());
  append_polish_log(data.path(), entry);
  std::ifstream in(file());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4000u);
  EXPECT_EQ(lines.back(), added.substr(0, added.size() - 1));
  EXPECT_TRUE(lines.front().starts_with("1001"));
  EXPECT_NE(test::app_log().find("record trimmed from 5001 to 4000 lines"), std::string::npos);
  EXPECT_FALSE(fs::exists(file().string() + ".tmp"));
}

// Nine of the lines are written past append_polish_log. A count made at its first append and
// raised by its own calls alone would reach 4,993 and never trim, so lines from elsewhere have to
// be noticed.
TEST_F(PolishLog, LinesOtherWritersAppendCountTowardsTheTrim) {
  fs::create_directories(file().parent_path());
  {
    // 4,990 lines of 71 bytes make 354,290 bytes, so the size limit is passed from the start and
    // the line count alone decides. The inner scope closes the stream, which puts its buffer on
    // disk before the append.
    std::ofstream out(file(), std::ios::binary | std::ios::trunc);
    for (int i = 0; i < 4990; ++i) out << std::string(70, 'a') << '\n';
  }
  PolishLogEntry entry;
  entry.at = "t";
  entry.kind = "polish";
  append_polish_log(data.path(), entry);
  auto size = fs::file_size(file());
  EXPECT_GT(size, 300001u);
  append_polish_log(data.path(), entry);
  EXPECT_GT(fs::file_size(file()), size) << "4,992 lines: kept whole";
  {
    std::ofstream other(file(), std::ios::binary | std::ios::app);  // the other program's lines
    for (int i = 0; i < 9; ++i) other << "other " << i << '\n';
  }
  append_polish_log(data.path(), entry);
  std::ifstream in(file());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4000u);
  // Of 5,002 lines the first 1,002 go. "other 0" was at index 4990 + 2 = 4992 and so moves to
  // 3990.
  EXPECT_EQ(lines[3990], "other 0");
  EXPECT_NE(test::app_log().find("record trimmed from 5002 to 4000 lines"), std::string::npos);
  // After the trim the count starts again on the new file.
  auto count = [&] {
    std::ifstream again(file());
    std::size_t n = 0;
    for (std::string line; std::getline(again, line);) ++n;
    return n;
  };
  // 4,000 kept lines and 1,000 more make 5,000, which is still allowed; the next append makes
  // 5,001 and trims again.
  for (int i = 0; i < 1000; ++i) append_polish_log(data.path(), entry);
  ASSERT_GT(fs::file_size(file()), 300001u);
  EXPECT_EQ(count(), 5000u);
  append_polish_log(data.path(), entry);
  EXPECT_EQ(count(), 4000u);
  EXPECT_NE(test::app_log().find("record trimmed from 5001 to 4000 lines"), std::string::npos);
}

// A failed write must not stop the caller. A folder in the file's place makes the open fail even
// for root, whom permission bits would not hold back.
TEST_F(PolishLog, AnUnwritableFolderIsLoggedNotThrown) {
  fs::create_directories(data.path() / "logs" / "polish.jsonl");  // a folder where the file goes
  PolishLogEntry entry;
  entry.kind = "polish";
  append_polish_log(data.path(), entry);
  EXPECT_NE(test::app_log().find("polish: record not written: "), std::string::npos);
}

TEST(StockPhrases, RowMatchingOverATableOfItsOwn) {
  constexpr std::string_view kTable =
      "# ko\t해당 \tcomment rows never match\n"
      "ko\t해당 \tName the thing.\n"
      "en\tIn Order To\tWrite \"to\".\n"
      "zh-Hant\t總之\tDrop it.\n"
      "\n"
      "broken line without tabs\n"
      "*\t!!\tOne mark.\n";
  auto phrases = [&](std::string_view text, std::string_view code) {
    // The part before the first hyphen, or the whole code when there is none: "en-GB" gives "en"
    // and "ko" gives "ko".
    std::string base(code.substr(0, code.find('-')));
    std::vector<std::string> out;
    // The text is lowered here by the caller. The row's own capitals must still match it, and the
    // hit gives the phrase as the row writes it.
    for (const auto& hit : match_stock_phrase_rows(kTable, to_lower(text), code, base))
      out.push_back(hit.phrase + "=" + std::to_string(hit.count));
    return out;
  };
  EXPECT_EQ(phrases("이 기능은 해당", "ko"), std::vector<std::string>{}) << "the trailing space belongs to the phrase";
  // One hit with count 2: the comment row holds the same phrase and adds nothing.
  EXPECT_EQ(phrases("해당 화면, 해당 버튼", "ko"), std::vector<std::string>{"해당 =2"});
  EXPECT_EQ(phrases("in order to ship, IN ORDER TO win!!", "en-GB"),
            (std::vector<std::string>{"In Order To=2", "!!=1"}));
  // "zh-HK" falls back to "zh" and not to its sibling "zh-Hant", so this table has no row for it.
  EXPECT_EQ(phrases("總之", "zh-HK"), std::vector<std::string>{});
  EXPECT_EQ(phrases("總之", "zh-Hant"), std::vector<std::string>{"總之=1"});
  EXPECT_EQ(phrases("# ko comment rows never match", "ko"), std::vector<std::string>{});
}

// Of the lines below, the one without "at", the one missing its closing brace and the last text
// are skipped. A carriage return before the line break does no harm.
TEST(PolishSummary, CountsRowsRatesAndStrippedWords) {
  std::string log =
      R"({"at":"t","kind":"polish","lang":"ko","chars":5,"flagged":3})" "\n"
      R"({"at":"t","kind":"bot_message","project":"p","lang":"en","chars":9,"polished":true,"rewritten":["a"],"ignored":["b","c"],"stripped":["emoji","dash"]})" "\r\n"
      R"({"at":"t","kind":"bot_message","lang":"en","chars":9,"polished":true,"rewritten":["a","b"],"stripped":["dash"]})" "\n"
      R"({"at":"t","kind":"bot_message","chars":1,"sent_back":true,"stripped":["marks"],"rewritten":["x"]})" "\n"
      R"({"kind":"polish","chars":1})" "\n"
      "{\"at\":\"t\",\"kind\":\"polish\",\"chars\":1,\"lang\":\"ko\"\n"
      "not json\n\n";
  PolishSummary summary = summarize_polish_log(log);
  EXPECT_EQ(summary.total.calls, 1u);
  EXPECT_EQ(summary.total.flagged, 3u);
  EXPECT_EQ(summary.total.rewritten, 3u);
  EXPECT_EQ(summary.total.ignored, 2u);
  // Rewritten against rewritten plus ignored: 3 of 5 is 60 percent. The sent-back message's
  // rewritten word is left out of the 3, though its stripped mark is counted further down.
  EXPECT_EQ(summary.total.rate, 60u);
  EXPECT_EQ(summary.posts, 2u);
  EXPECT_EQ(summary.sent_back, 1u);
  ASSERT_EQ(summary.by_language.size(), 2u);
  EXPECT_EQ(summary.by_language[0].name, "en");  // 5 against ko's 1
  EXPECT_EQ(summary.by_language[1].name, "ko");
  EXPECT_EQ(summary.by_language[1].flagged, 3u);
  // With nothing rewritten or ignored there is no rate, which is kept apart from a rate of 0 and
  // shown as null in the JSON.
  EXPECT_EQ(summary.by_language[1].rate, std::nullopt);
  // Both projects weigh 3, "p" by 1 rewritten and 2 ignored, so the name decides and "-", which
  // stands for no project, comes first.
  ASSERT_EQ(summary.by_project.size(), 2u);
  EXPECT_EQ(summary.by_project[0].name, "-");  // ko's call and the second post: 1 + 2
  EXPECT_EQ(summary.by_project[1].name, "p");
  EXPECT_EQ(summary.by_project[1].rate, 33u);
  using Count = std::pair<std::string, std::uint64_t>;
  EXPECT_EQ(summary.stripped, (std::vector<Count>{{"dash", 2}, {"emoji", 1}, {"marks", 1}}));
  Json shown = polish_summary_json(summary);
  EXPECT_EQ(shown["byLanguage"][1]["rate"], Json(nullptr));
  EXPECT_EQ(shown["stripped"][0], Json::array({"dash", 2}));
  EXPECT_EQ(shown["sentBack"], 1);
}

// Rows are ranked by calls, rewritten and ignored added up. "en" and "ko" weigh 3 each and are
// ordered by name; l0 to l7 weigh 1, and the six places left end at l5. 1 of 3 is shown as 33 and
// 2 of 3 as 67. The names come from the map's keys, as the rows leave theirs empty.
TEST(PolishSummary, RatesRoundHalfUpAndOnlyEightRowsAreListed) {
  std::map<std::string, PolishRow> rows;
  for (int i = 0; i < 9; ++i) rows["l" + std::to_string(i)] = PolishRow{"", 1, 0, 0, 0, std::nullopt};
  rows["l8"].calls = 0;
  rows["ko"] = PolishRow{"", 0, 0, 2, 1, std::nullopt};
  rows["en"] = PolishRow{"", 0, 0, 1, 2, std::nullopt};
  auto top = top_polish_rows(rows);
  ASSERT_EQ(top.size(), 8u);
  EXPECT_EQ(top[0].name, "en");
  EXPECT_EQ(top[0].rate, 33u);
  EXPECT_EQ(top[1].name, "ko");
  EXPECT_EQ(top[1].rate, 67u);
  EXPECT_EQ(top[7].name, "l5");
}

TEST_F(PolishLog, AMissingOrNonUtf8FileGivesAnEmptySummary) {
  PolishSummary none = read_polish_summary(data.path());
  EXPECT_EQ(none.total.calls, 0u);
  EXPECT_EQ(none.total.rate, std::nullopt);
  EXPECT_TRUE(none.stripped.empty());
  fs::create_directories(data / "logs");
  std::ofstream out(file());
  out << R"({"at":"t","kind":"polish","chars":1})" "\n\xff\n";
  // Closed first so that the bytes are on disk when the summary is read. The first line is good by
  // itself, but one bad byte anywhere makes the whole file count as empty.
  out.close();
  EXPECT_EQ(read_polish_summary(data.path()).total.calls, 0u);
}

}  // namespace
}  // namespace bm::system
