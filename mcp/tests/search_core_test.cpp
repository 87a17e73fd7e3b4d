/*
 * Pins down the text search and the CRM readers through small inputs with exact expected results.
 * The checks follow a search inward: a query is split into words and references, raw text is
 * matched before any JSON is decoded, hits are ranked in a bounded list, and the survivors become
 * one-line results with a snippet. The RawMatch, QueryRefs, TopHitsList, Snippets and MessageLines
 * cases share no state. The CrmStreams cases need a home folder of their own, because failures
 * there are observed through the log file written under it.
 */
#include <cmath>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "crm/crm_streams.h"
#include "search/message_line.h"
#include "search/query_refs.h"
#include "search/raw_match.h"
#include "search/top_hits.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/log_reader.h"

namespace bm::mcp::search {
namespace {

TEST(RawMatch, FindsCountsAndTellsWholeWords) {
  EXPECT_EQ(find_ignore_ascii_case("ACME Corp", "acme"), 0u);
  EXPECT_FALSE(find_ignore_ascii_case("ACM\xC3\x89", "acm\xC3\xA9"));  // only ASCII letters fold
  // Past the 32-byte sifting block the match is still found, at its first place.
  std::string long_text(70, 'x');
  long_text += "Needle and needle";
  EXPECT_EQ(find_ignore_ascii_case(long_text, "needle"), 70u);
  EXPECT_EQ(find_ignore_ascii_case("abc", ""), 0u);
  EXPECT_FALSE(find_ignore_ascii_case("ab", "abc"));
  // Matches do not overlap: "aa" fits at four places in "aaaaa", but the search resumes after each
  // match and finds two.
  EXPECT_EQ(count_occurrences("aaaaa", "aa"), 2);
  // The count stops at 5, so eight single letters still give 5 and a repetitive text cannot
  // outweigh others without limit.
  EXPECT_EQ(count_occurrences("aaaaaaaa", "a"), 5);
  // Expected values: 0 is no whole-word match, 1 a match with clean edges, 2 a match followed
  // directly by a non-ASCII character, as when a Korean particle is attached to a key. A hyphen
  // continues the word only if more word follows, so "BRI-1-x" gives 0 and "BRI-1- next" gives 1.
  // A needle that starts with "#" needs no boundary on its left.
  struct {
    std::string_view needle, text;
    int expected;
  } words[] = {
      {"bri-1", "BRI-12", 0},       {"bri-1", "see BRI-1.", 1}, {"bri-1", "BRI-1\xEB\xA5\xBC", 2},
      {"bri-1", "BRI-1-x", 0},      {"bri-1", "BRI-1- next", 1}, {"#general", "x#general", 1},
      {"bri-1", "xbri-1", 0},       {"", "anything", 0},
  };
  for (const auto& c : words) EXPECT_EQ(find_whole_word(c.text, c.needle), c.expected) << c.needle << " in " << c.text;
}

TEST(RawMatch, CarefulTextAndTermChecks) {
  EXPECT_TRUE(needs_careful_read(R"({"t":"caf\u00e9"})"));
  EXPECT_FALSE(needs_careful_read("caf\xC3\xA9"));
  EXPECT_TRUE(needs_careful_read("\xE2\x84\xAA"));  // Kelvin sign
  EXPECT_TRUE(needs_careful_read("\xC4\xB0"));
  // The explicit length keeps the NUL inside the view; built from the bare literal, it would end
  // after "a".
  EXPECT_TRUE(needs_careful_read(std::string_view("a\0b", 3)));

  SearchTerm renewal{parse_query_ref("renewal"), split_terms("renewal", true), "renewal"};
  SearchTerm acme{parse_query_ref("acme"), split_terms("acme", true), "acme"};
  SearchTerm q3{parse_query_ref("q3"), split_terms("q3", true), "q3"};
  SearchQuery query{std::nullopt, {renewal, acme, q3}, true};
  // Two of three words: never decoded.
  EXPECT_FALSE(raw_prefilter(query, "Acme renewal notes", "doc", "", "", {}, false));
  EXPECT_TRUE(raw_prefilter(query, "Acme renewal for Q3", "doc", "", "", {}, false));
  EXPECT_TRUE(raw_prefilter(query, "nothing", "doc", "", "", {}, true));  // careful text passes
  // The record's name holds the word.
  EXPECT_FALSE(term_matches_raw({"body", "Acme plan", "doc", "", {}}, acme));
  // The name is compared as given, without folding, so callers have to pass it already in lower
  // case: "Acme plan" just above does not match "acme".
  EXPECT_TRUE(term_matches_raw({"body", "acme plan", "doc", "", {}}, acme));
  // A ticket key matches an issue whose raw text holds its digits, never another kind.
  SearchTerm key{parse_query_ref("bri-12"), split_terms("bri-12", true), "bri-12"};
  EXPECT_TRUE(term_matches_raw({R"({"id":12,"title":"x"})", "", "issue", "", {}}, key));
  EXPECT_FALSE(term_matches_raw({R"({"id":12,"title":"x"})", "", "mission", "", {}}, key));
  SearchTerm msg{parse_query_ref("msg:#general/40"), split_terms("msg:#general/40", true), "msg:#general/40"};
  // The raw text "{}" holds nothing to find, so the match rests on the channel and the number
  // range: 40 lies within 1 to 70 but not within 41 to 70 below.
  EXPECT_TRUE(term_matches_raw({"{}", "#general", "message", "general", {1, 70}}, msg));
  EXPECT_FALSE(term_matches_raw({"{}", "#general", "message", "general", {41, 70}}, msg));
}

TEST(RawMatch, OneLineJsonReaders) {
  auto t = raw_json_field(R"({"at":1,"t":"hi"})", "\"t\"");
  ASSERT_TRUE(t);
  EXPECT_EQ(raw_json_string(*t), "hi");
  EXPECT_EQ(raw_json_number("12}"), "12");
  // A number counts only when a character follows it, since digits at the very end of the input
  // might be cut short.
  EXPECT_FALSE(raw_json_number("12"));
  // A string with an escape is refused instead of being returned half decoded.
  EXPECT_FALSE(raw_json_string(R"("a\"b")"));
  EXPECT_FALSE(raw_json_field(R"({"a" "x"})", "\"a\""));
}

TEST(QueryRefs, ParseTheReferenceForms) {
  // Numbers with a leading zero are no reference, here and for "bri-012" below, while a lone 0 is
  // accepted as a message number.
  EXPECT_EQ(parse_query_ref("mission:007").kind, QueryRef::Kind::none);
  EXPECT_EQ(parse_query_ref("mission:7").digits, "7");
  auto m = parse_query_ref("msg:#general/0");
  EXPECT_EQ(m.kind, QueryRef::Kind::message);
  EXPECT_EQ(m.channel, "general");
  EXPECT_EQ(m.number, 0u);
  auto empty_channel = parse_query_ref("msg:#/5");
  EXPECT_EQ(empty_channel.kind, QueryRef::Kind::message);
  EXPECT_EQ(empty_channel.channel, "");
  EXPECT_EQ(parse_query_ref("doc:3f9a2c").kind, QueryRef::Kind::document);
  EXPECT_EQ(parse_query_ref("[[roadmap]]").kind, QueryRef::Kind::document);
  // The digits are taken after the last hyphen, so the prefix may hold hyphens itself, but it may
  // not be empty, as "-12" shows.
  auto ticket = parse_query_ref("a-b-12");
  EXPECT_EQ(ticket.kind, QueryRef::Kind::ticket);
  EXPECT_EQ(ticket.digits, "12");
  EXPECT_EQ(parse_query_ref("-12").kind, QueryRef::Kind::none);
  EXPECT_EQ(parse_query_ref("bri-012").kind, QueryRef::Kind::none);

  // With the flag set, the colon separates words too; without it "msg:#general" stays whole and
  // only the slash splits.
  EXPECT_EQ(split_terms("msg:#general/1234", true), (std::vector<std::string>{"msg", "#general", "1234"}));
  EXPECT_EQ(split_terms("msg:#general/1234", false), (std::vector<std::string>{"msg:#general", "1234"}));
  // A word with an accented letter yields no term at all, not the fragment "caf".
  EXPECT_TRUE(split_terms("caf\xC3\xA9", true).empty());
  EXPECT_EQ(split_terms("\xE3\x81\x82\xE4\xB8\x80\xED\x95\x9C", true).size(), 1u);  // kana, CJK, Hangul
}

// Title and kind are the same for every hit, so the order in the ranking tests can come only from
// score, date, order key and arrival.
SearchHit hit_of(std::string ref, double date, std::optional<OrderKey> key = std::nullopt) {
  SearchHit h;
  h.ref = std::move(ref);
  h.title = "t";
  h.kind = "issue";
  h.date = date;
  h.order_key = key;
  return h;
}

// Finishing works on the list itself and can lower its count, so check the count before calling
// this.
std::vector<std::string> refs(TopHits& list) {
  std::vector<std::string> out;
  for (const auto& h : top_hits_finish(list)) out.push_back(h.ref);
  return out;
}

TEST(TopHitsList, RanksByScoreDateAndContainerOrder) {
  EXPECT_EQ(top_hits_new(0, {}).capacity, 1u);
  EXPECT_EQ(top_hits_new(500, {}).capacity, 200u);

  auto list = top_hits_new(3, {});
  top_hits_insert(list, hit_of("old", 10), 5);
  top_hits_insert(list, hit_of("best", 1), 9);
  top_hits_insert(list, hit_of("new", 20), 5);
  top_hits_insert(list, hit_of("dropped", 0), 1);
  // The count covers every hit offered, including the one that falls out of the three kept.
  EXPECT_EQ(list.count, 4u);
  EXPECT_EQ(refs(list), (std::vector<std::string>{"best", "new", "old"}));

  // Equal score and date in one container: the smaller number first, whatever the arrival.
  auto same = top_hits_new(5, {});
  top_hits_insert(same, hit_of("seven", 5, OrderKey{1, 7}), 1);
  top_hits_insert(same, hit_of("three", 5, OrderKey{1, 3}), 1);
  // Hits without an order key, equal in score and date, keep their order of arrival.
  top_hits_insert(same, hit_of("a", 5), 1);
  top_hits_insert(same, hit_of("b", 5), 1);
  EXPECT_EQ(refs(same), (std::vector<std::string>{"three", "seven", "a", "b"}));

  // A date that is not a number ties with every date.
  auto nan = top_hits_new(5, {});
  top_hits_insert(nan, hit_of("first", 100), 1);
  top_hits_insert(nan, hit_of("later", 200), 1);
  top_hits_insert(nan, hit_of("nan", std::nan("")), 1);
  // Score is compared before date, so this hit leads despite its date; the one before it ties with
  // both dated hits and stays behind them.
  top_hits_insert(nan, hit_of("higher", std::nan("")), 2);
  EXPECT_EQ(refs(nan), (std::vector<std::string>{"higher", "later", "first", "nan"}));
}

// Message hits are held as raw lines and decoded only on finishing. The second line has no text,
// so although it scores 7 against 6 it is dropped then, and the count falls from 2 to 1.
TEST(TopHitsList, RawMessagesAreReadAtTheEnd) {
  auto list = top_hits_new(5, {"deploy"});
  insert_message_hit(list, 6, {1, 40}, "general", R"({"a":"ada","t":"we deploy today","d":5})", 40, 5);
  insert_message_hit(list, 7, {1, 90}, "general", R"({"a":"ada"})", 90, 6);  // cannot be read
  EXPECT_EQ(list.count, 2u);
  auto found = top_hits_finish(list);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(list.count, 1u);
  EXPECT_EQ(hit_line(found[0]), "msg:#general/40 message \"#general ada\": we deploy today");
}

TEST(Snippets, OneLineCutsAndWindows) {
  std::string eighty(80, 'a');
  EXPECT_EQ(one_line(eighty, 80), eighty);
  // The ellipsis comes on top of the limit: 80 characters are kept and the mark follows them.
  EXPECT_EQ(one_line(eighty + "b", 80), eighty + "\xE2\x80\xA6");
  EXPECT_EQ(one_line("  a \t\n b  ", 80), "a b");

  // A long text: a window around the only match, one ellipsis at each end.
  std::string text(9000, 'x');
  text += "match";
  text += std::string(995, 'y');
  std::string snip = make_snippet(text, {"match"});
  EXPECT_TRUE(snip.starts_with("\xE2\x80\xA6x"));
  EXPECT_TRUE(snip.ends_with("y\xE2\x80\xA6"));
  EXPECT_EQ(snip.find("\xE2\x80\xA6\xE2\x80\xA6"), std::string::npos);
  // The leading ellipsis takes 3 bytes in UTF-8 and 50 characters of context come before the
  // match.
  EXPECT_EQ(snip.find("match"), 3u + 50u);

  // The word starts at 31 here, within the 50 characters of context, so the window begins at the
  // start of the text. Below it starts at 51, the window begins at 1, and an ellipsis marks the
  // cut.
  std::string at30 = std::string(30, 'a') + " word";
  EXPECT_FALSE(make_snippet(at30, {"word"}).starts_with("\xE2\x80\xA6"));
  std::string at51 = std::string(50, 'a') + " word";
  EXPECT_TRUE(make_snippet(at51, {"word"}).starts_with("\xE2\x80\xA6"));
  // A capital I with dot changes the length when lowered: the first 140 characters.
  std::string dotted = "\xC4\xB0" + std::string(200, 'z') + " word";
  EXPECT_EQ(make_snippet(dotted, {"word"}), one_line(dotted, 140));
  EXPECT_EQ(make_snippet("   ", {"x"}), "");
  // With an empty snippet the line ends after the quoted title, without a colon.
  FoundHit blank{"BRI-1", "t", "", "issue", 0, 0};
  EXPECT_EQ(hit_line(blank), "BRI-1 issue \"t\"");
}

TEST(MessageLines, ObjectAndArrayForms) {
  // In the array form fields go by position: author first, text second, the replied-to number
  // fifth.
  auto a = read_message_line(R"(["ada","hi",3,null,40])");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->author, "ada");
  EXPECT_EQ(a->reply_to, 40u);
  auto hidden = read_message_line(R"({"n":true,"t":"x","a":"b","d":1})");
  ASSERT_TRUE(hidden);
  // A line marked with "n" still parses; it is flagged so that it cannot become a hit, which
  // differs from a read error.
  EXPECT_TRUE(hidden->never_hit);
  auto missing = read_message_line(R"({"a":"b","d":1})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing field `t`"), std::string::npos);
  auto twice = read_message_line(R"({"a":"b","a":"c","t":"x","d":1})");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().find("duplicate field `a`"), std::string::npos);
}

// The folder must be declared before the members built from its path, since members are
// initialised in declaration order and destroyed in reverse.
class CrmStreams : public ::testing::Test {
 protected:
  bm::testing::TempDir home;
  bm::testing::ScopedEnv env{"BRINDLEMOR_HOME", home.path().c_str()};
  std::filesystem::path file = home.path() / "crm.json";
  std::string log() { return bm::testing::read_text(home.path() / "logs" / "brindlemor.log"); }
};

// Records reach the callback as they are read, so d1 and d2 stay delivered when d3 fails for its
// missing stage. The well-formed d4 after it is never reached, and the failure shows only in the
// log.
TEST_F(CrmStreams, DealHeadsInBothFormsAndTheFirstErrorEndsTheStream) {
  bm::testing::write_file(file, R"({"contacts":[{"id":"c"}],"deals":[["d1","First","","",100,"lead"],)"
                                R"({"id":"d2","title":"Second","stage":"won","extra":[1,2]},)"
                                R"({"id":"d3","title":"No stage"},{"id":"d4","title":"never","stage":"x"}]})");
  std::vector<crm::DealHead> heads;
  crm::stream_deal_heads(file, [&](crm::DealHead d) { heads.push_back(std::move(d)); });
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(heads[0].amount, 100);
  EXPECT_EQ(heads[0].note, "");
  EXPECT_FALSE(heads[0].topic);
  EXPECT_EQ(heads[1].amount, 0);
  EXPECT_NE(log().find("could not read deals of " + file.string()), std::string::npos);
  EXPECT_NE(log().find("missing field `stage`"), std::string::npos);
}

TEST_F(CrmStreams, TextsSkipUnknownKeysAndRefuseWrongShapes) {
  bm::testing::write_file(file, R"({"deals":null,"contacts":[{"id":"c1","name":"Ann","tags":["x"],"custom":{"a":1}}]})");
  std::vector<crm::CrmText> texts;
  crm::stream_crm_texts(file, "contacts", [&](crm::CrmText t) { texts.push_back(std::move(t)); });
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].name, "Ann");
  // The callback fails the test if it runs at all, which proves that no record was delivered.
  crm::stream_deal_heads(file, [&](crm::DealHead) { ADD_FAILURE(); });
  EXPECT_EQ(log().find("could not read"), std::string::npos);  // null is no records, silently

  // The log keeps growing within a test, so the check above that nothing was logged has to come
  // before these failing reads.
  bm::testing::write_file(file, R"({"deals":{"a":1}})");
  crm::stream_deal_heads(file, [&](crm::DealHead) { ADD_FAILURE(); });
  EXPECT_NE(log().find("a list"), std::string::npos);
  bm::testing::write_file(file, R"([1,2])");
  crm::stream_crm_texts(file, "accounts", [&](crm::CrmText) { ADD_FAILURE(); });
  EXPECT_NE(log().find("an object of lists"), std::string::npos);
  // A missing file must deliver no record and throw nothing.
  std::filesystem::remove(file);
  crm::stream_crm_texts(file, "accounts", [&](crm::CrmText) { ADD_FAILURE(); });
}

}  // namespace
}  // namespace bm::mcp::search
