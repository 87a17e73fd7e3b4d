// Feeds told from pages and read into items, HTML as text, change snippets and the
// watch address forms.
#include "bot/web_read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bot/watch_url.h"

namespace {
using namespace bm::bot;

// The items differ in what can serve as an id: the first has a guid unlike its link, the second
// only a link, and the third neither these nor a title. The entry at the end uses the Atom element
// name, to show that it is ignored once items were found.
constexpr const char* kRss = R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0"><channel><title>Status</title><link>https://status.test/</link>
<item><title><![CDATA[Outage <b>in</b> Paris &amp; Lyon]]></title><link>https://status.test/1</link>
  <guid isPermaLink="false">incident-1</guid></item>
<item><title>Maintenance</title><link>https://status.test/2</link></item>
<item><description>no id at all</description></item>
<entry><id>never-read</id></entry>
</channel></rss>)";

// The entries step down through the id sources: an id element, then a link only, then a title
// only. The second href is unquoted, the third entry is upper case, and entryx shares just the
// first letters of a real entry tag.
constexpr const char* kAtom = R"(<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom"><title>Releases</title>
<entry><title>v2.0</title><link rel="alternate" href="https://rel.test/v2?a=1&amp;b=2"/><id>tag:rel.test,2026:v2</id></entry>
<entry><title>v1.9</title><link href=https://rel.test/v1.9&amp;x /></entry>
<ENTRY><TITLE>v1.8</TITLE></ENTRY>
<entryx><title>not an entry</title></entryx>
</feed>)";

// Items stand beside the channel here, not inside it. Their rdf:about and link are equal, so the
// expected ids don't show which of the two was used.
constexpr const char* kRdf = R"(<?xml version="1.0"?>
<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns="http://purl.org/rss/1.0/">
<channel rdf:about="https://news.test/"><title>News</title></channel>
<item rdf:about="https://news.test/a"><title>First</title><link>https://news.test/a</link></item>
<item rdf:about="https://news.test/b"><title>Second</title><link>https://news.test/b</link></item>
</rdf:RDF>)";

TEST(WebRead, FeedsAreToldFromPages) {
  EXPECT_TRUE(is_feed_document("application/xml", kRss));
  EXPECT_TRUE(is_feed_document("text/xml", kRdf));
  // With no content type, the body alone has to identify the feed.
  EXPECT_TRUE(is_feed_document("", kAtom));
  // A feed type in the header decides by itself, in any letter case, even over a body that starts
  // as HTML.
  EXPECT_TRUE(is_feed_document("application/RSS+xml", "<html>"));
  // A general XML type leaves the choice to the body, where html comes before rss.
  EXPECT_FALSE(is_feed_document("application/xml", std::string("<?xml version=\"1.0\"?><html><rss>")));
  EXPECT_FALSE(is_feed_document("text/html", "<p>hello</p>"));
  // The padding puts the rss tag at offset 2050, just outside the part that is searched.
  std::string late(2050, ' ');
  late.append("<rss>");
  EXPECT_FALSE(is_feed_document("text/plain", late)) << "only the first 2048 characters count";
}

TEST(WebRead, RssAtomAndRdfItemsInDocumentOrder) {
  EXPECT_EQ(feed_items(kRss), (std::vector<FeedItem>{{"incident-1", "Outage in Paris & Lyon", "https://status.test/1"},
                                                      {"https://status.test/2", "Maintenance", "https://status.test/2"}}))
      << "items only, none without an id, no entries once items were found";
  // The quoted href is decoded to a=1&b=2, while the unquoted one is expected to keep its &amp; as
  // written, both as link and as id.
  EXPECT_EQ(feed_items(kAtom), (std::vector<FeedItem>{{"tag:rel.test,2026:v2", "v2.0", "https://rel.test/v2?a=1&b=2"},
                                                       {"https://rel.test/v1.9&amp;x", "v1.9", "https://rel.test/v1.9&amp;x"},
                                                       {"v1.8", "v1.8", ""}}));
  EXPECT_EQ(feed_items(kRdf), (std::vector<FeedItem>{{"https://news.test/a", "First", "https://news.test/a"},
                                                      {"https://news.test/b", "Second", "https://news.test/b"}}));
  // The loop writes 500 items, of which every second one has no id. If those counted, the limit
  // would leave 100. The titles are all equal as well, so the result also shows that repeated ids
  // are not merged.
  std::string many;
  for (int i = 0; i < 250; ++i) many += "<item><title>no</title></item><item><p/></item>";
  EXPECT_EQ(feed_items(many).size(), 200u) << "items without any id do not count toward the 200";
}

TEST(WebRead, FindTagMatchesWholeNamesAndEmptyElements) {
  EXPECT_FALSE(find_tag("<titles>x</titles>", "title"));
  auto empty = find_tag(R"(<link href="a" />)", "link");
  ASSERT_TRUE(empty);
  // Attributes come back as raw text, with the leading space and the closing slash still in place.
  EXPECT_EQ(empty->attributes, R"( href="a" /)");
  EXPECT_EQ(empty->inner, "");
  EXPECT_EQ(find_tag("<TITLE>Big</TITLE>", "title")->inner, "Big");
  // Without a closing tag, the content runs to the end of the input.
  EXPECT_EQ(find_tag("<title>open to the end", "title")->inner, "open to the end");
  // Starting at index 1 skips the exact match at 0, so the upper case one at 3 is found.
  EXPECT_EQ(find_ascii_ci("abcABC", "abc", 1), 3u);
}

TEST(WebRead, EntitiesDecodeInOnePass) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A second pass would turn the first result into "<", making markup out of text that was
  // escaped. Whatever can't be decoded stays as written: unknown names, a missing semicolon, the
  // surrogate D800, and numbers above 10FFFF, the last code point.
  for (auto c : std::vector<Case>{{"&amp;lt;", "&lt;"},
                                  {"&bogus; stays", "&bogus; stays"},
                                  {"a &amp b", "a &amp b"},
                                  {"&a123456789012345678;", "&a123456789012345678;"},
                                  {"&#39;&apos;&quot;&nbsp;&gt;", "''\" >"},
                                  {"&#x41;&#X42;&#+67;&#x1F600;", "ABC\U0001F600"},
                                  {"&#xD800;&#x110000;&#99999999999;", "&#xD800;&#x110000;&#99999999999;"}})
    EXPECT_EQ(decode_entities(c.in), c.out) << c.in;
}

TEST(WebRead, HtmlBecomesPlainText) {
  // The quoted <p> in the script must vanish with the script and not be read as a tag. Tags, line
  // breaks and the non-breaking space end up as single spaces.
  EXPECT_EQ(html_to_text("<html><head><style>p{x}</style><script>var a='<p>';</script></head>"
                         "<body><p>Hello&nbsp;<b>world</b></p>\n\n<!-- note -->done</body></html>"),
            "Hello world done");
  // An unclosed comment or script swallows the rest of the text, and the space before it is
  // trimmed.
  EXPECT_EQ(html_to_text("kept <!-- never closed"), "kept");
  EXPECT_EQ(html_to_text("kept <script>never closed"), "kept");
  EXPECT_EQ(html_to_text(""), "");
}

TEST(WebRead, ChangeSnippetNamesWhatWasAddedOrRemoved) {
  struct Case {
    std::string before, after, snippet;
  };
  // Added words win: cat to dog gives only "dog", and "removed" appears when nothing was added.
  // Whole words are compared, so 10 to 12 gives "12", not "2". The Korean words begin with the
  // same UTF-8 byte, so a comparison by bytes would cut a character apart.
  for (const auto& c : std::vector<Case>{{"the cat sat", "the dog sat", "dog"},
                                         {"a b c", "a c", "removed b"},
                                         {"the cat sat", "the sat", "removed cat"},
                                         {"", std::string(400, 'x'), std::string(300, 'x')},
                                         {"prix 10 €", "prix 12 €", "12"},
                                         {"안녕 세계", "안녕 우주", "우주"}})
    EXPECT_EQ(change_snippet(c.before, c.after), c.snippet) << c.before << " -> " << c.after;
}

TEST(WatchUrl, AddressesAreCheckedAndShownWithoutSecrets) {
  EXPECT_EQ(check_watch_url("  https://status.test/feed  "), "https://status.test/feed");
  EXPECT_EQ(check_watch_url("ftp://files.test/x").error(),
            "\"ftp://files.test/x\" is not http or https. watch.urls takes only http:// or https:// addresses.");
  EXPECT_EQ(check_watch_url("https://").error(),
            "\"https://\" is not a web address. watch.urls takes http:// or https:// addresses.");
  EXPECT_EQ(check_watch_url(" ").error(), "watch.urls holds an empty address.");
  std::string base = "https://a.test/";
  // The base has 15 characters, so 2033 more reach exactly 2048, the longest address accepted; the
  // next check adds one.
  EXPECT_TRUE(check_watch_url(base + std::string(2048 - base.size(), 'p')));
  EXPECT_EQ(check_watch_url(base + std::string(2049 - base.size(), 'p')).error(),
            "watch.urls address is longer than 2048 characters.");

  // Scheme, login, query values and fragment are dropped and the host is lowercased. Query names
  // stay, so the reader still sees which parameters are set.
  EXPECT_EQ(normalize_watch_url("https://user:pw@H.test/feed?token=abc&page=2#top"), "h.test/feed?token&page");
  EXPECT_EQ(normalize_watch_url("http://h.test/"), "h.test");
  EXPECT_EQ(normalize_watch_url("http://h.test:8080/a?x=1"), "h.test:8080/a?x");
  // 443 is the default port for https and disappears, unlike 8080 above.
  EXPECT_EQ(normalize_watch_url("https://h.test:443/a"), "h.test/a");
  EXPECT_EQ(normalize_watch_url("not a url"), "not a url");
}

}  // namespace
