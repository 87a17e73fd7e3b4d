/*
 * Checks parse_url against a table of inputs and the exact href each should give, or nullptr where
 * parsing must fail. Web addresses are normalised in case, default port, dot segments, numeric
 * hosts and percent-encoding, while the other schemes keep their host and path as written.
 */
#include "system/url.h"

#include <gtest/gtest.h>

namespace bm::system {
namespace {

TEST(Url, ParsesAndNormalisesLikeABrowser) {
  // In 0x7f.1 the hexadecimal first part is 127 and the last part fills the remaining three bytes,
  // giving 127.0.0.1. Of two equally long zero runs in an IPv6 host, the first is shortened.
  struct {
    const char* input;
    const char* href;  // nullptr: the text is no URL
  } cases[] = {
      {"HTTP://Example.COM", "http://example.com/"},
      {"  https://a.b:443/x \n", "https://a.b/x"},
      {"https://a.b:8443/x", "https://a.b:8443/x"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://[0:0::1]/", "http://[::1]/"},
      {"http://[2001:db8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
      {"http://ex.com/a/./b/../c", "http://ex.com/a/c"},
      {"http:\\\\x\\y", "http://x/y"},
      {"http://m\xc3\xbcnchen.de/", "http://xn--mnchen-3ya.de/"},
      {"https://a/\xc3\xa9?q=a b#f g", "https://a/%C3%A9?q=a%20b#f%20g"},
      {"https://u:p@h/", "https://u:p@h/"},
      {"mailto:Me@X.org?subject=Hi", "mailto:Me@X.org?subject=Hi"},
      {"brindlemor://BOT/Ask?x=1", "brindlemor://BOT/Ask?x=1"},
      {"brindlemor:bot", "brindlemor:bot"},
      {"brindlemor:///x", "brindlemor:///x"},
      {"ftp://h/p", "ftp://h/p"},
      {"http://a b/", nullptr},
      {"http://x:99999/", nullptr},
      {"http://", nullptr},
      {"not a link", nullptr},
      {"1http://x", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    if (!c.href) {
      EXPECT_FALSE(url) << c.input;
      continue;
    }
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

TEST(Url, OtherSchemesKeepTheirHostsLetterCase) {
  auto url = parse_url("brindlemor://BOT/ask");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "brindlemor");
  EXPECT_EQ(url->host, "BOT");
  EXPECT_EQ(url->path, "/ask");
  auto opaque = parse_url("Brindlemor:bot");
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->scheme, "brindlemor");
  // Without // after the scheme there is no host, and everything after the colon is the path.
  EXPECT_FALSE(opaque->host);
  EXPECT_EQ(opaque->path, "bot");
}

}  // namespace
}  // namespace bm::system
