/*
 * Checks two separate steps of reading a message: reducing its content to short readable text, and
 * judging whether the sender's domain was authenticated. decode_html_entities strips markup, and
 * make_snippet turns to the HTML when the plain body is blank. check_authentication_results weighs
 * a results header against the From address, while auth_property_value, which reads one property
 * from such a header, is tested on its own.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mail/auth_results.h"
#include "mail/html_text.h"
#include "system/auth_property.h"

namespace bm::mail {
namespace {

// An ordinary tag leaves a space behind, so the words around it do not run together; this is why
// "see" is followed by two spaces. Entities are resolved in more than one step, which turns an
// escaped ampersand followed by "lt;" into a less-than sign.
TEST(HtmlToText, TagsStylesScriptsAndEntities) {
  struct Case {
    const char* html;
    const char* text;
  } cases[] = {
      {"<p>Hi&nbsp;<b>there</b></p>", " Hi  there  "},
      {"<STYLE>p{}</STYLE>Body", "Body"},
      {"<script>if(a<b)x()</script>ok", " ok"},
      {"<style type=\"text/css\">a{}</script>after", "after"},
      {"<styles>hidden</style>shown", "shown"},
      {"&amp;lt;", "<"},
      {"a > b", "a  b"},
      {"5 &lt; 6 &amp; &quot;x&quot; &#39;y&#39; &gt; &copy;", "5 < 6 & \"x\" 'y' > &copy;"},
      {"line one\n<br>line two", "line one\n line two"},
      // A link keeps its text; the address is inside the tag and goes with it.
      {"see <a href=\"https://example.com/a?b=1&amp;c\">the page</a>.", "see  the page ."},
      {"한국어 <i>텍스트</i>", "한국어  텍스트 "},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_html_entities(c.html), c.text) << c.html;
}

TEST(Snippet, BodyTextFirstThenHtmlText) {
  EXPECT_EQ(make_snippet(" \r\n\t ", "<div>Hello</div>\n<div>World</div>"), "Hello World");
  EXPECT_EQ(make_snippet("  plain\n\n text ", "<b>ignored</b>"), "plain text");
  EXPECT_EQ(make_snippet("", ""), "");
  // Each syllable takes three bytes in UTF-8, so the limit counts characters: the cut falls after
  // 180 of them, 540 of the 1500 bytes.
  std::string korean;
  for (int i = 0; i < 500; ++i) korean += "가";
  std::string expected;
  for (int i = 0; i < 180; ++i) expected += "가";
  EXPECT_EQ(make_snippet(korean, ""), expected);
}

TEST(AuthProperty, FirstMatchingTokenLowerCased) {
  EXPECT_EQ(system::auth_property_value("dkim=pass Header.D=\"Example.COM\" header.d=other", "header.d"), "example.com");
  EXPECT_EQ(system::auth_property_value("dkim=pass header.i", "header.i"), std::nullopt);
  EXPECT_EQ(system::auth_property_value("", "x"), std::nullopt);
}

struct AuthCase {
  const char* header;
  const char* from;
  bool verified;
};

TEST(AuthenticationResults, JudgesTheFromDomain) {
  // A DMARC pass counts when its domain equals the sender's, apart from case and a closing dot. A
  // DKIM pass also counts between a domain and its subdomain, in either direction, but the match
  // needs a dot boundary: notexample.com is not under example.com. An SPF pass alone is not
  // enough, and a failed signature does not spoil a later passing one.
  const AuthCase cases[] = {
      {"mx.example.net; dmarc=pass header.from=example.com", "a@example.com", true},
      {"mx.example.net; dmarc=pass header.from=example.com", "A@EXAMPLE.COM.", true},
      {"mx.example.net; dmarc=pass header.from=example.com.", "a@example.com", true},
      {"mx.example.net; dkim=pass header.d=example.com", "a@mail.example.com", true},
      {"mx.example.net; dkim=pass header.d=mail.example.com", "a@example.com", true},
      {"mx.example.net; dkim=pass header.d=example.org", "a@example.com", false},
      {"mx.example.net; dkim=pass header.d=notexample.com", "a@example.com", false},
      {"mx.example.net; spf=pass smtp.mailfrom=example.com", "a@example.com", false},
      {"mx.example.net; dkim=fail header.d=example.com", "a@example.com", false},
      {"mx.example.net; dmarc=none header.from=example.com", "a@example.com", false},
      {"mx.example.net; dmarc=passed header.from=example.com", "a@example.com", false},
      {"mx.example.net; softfail; spf=softfail smtp.mailfrom=example.com", "a@example.com", false},
      {"mx.example.net; dkim=pass header.i=@example.com", "a@example.com", true},
      {"mx.example.net; dkim=pass header.i=signer@mail.example.com", "a@example.com", true},
      {"mx.example.net; dkim=pass header.d=com", "a@example.com", false},
      {"mx.example.net; dmarc=pass (p=none; dis=none) header.from=example.com", "a@example.com", true},
      {"mx.example.net; dmarc=\"pass\" header.from=example.com", "a@example.com", true},
      {"mx.example.net dmarc=pass header.from=example.com", "a@example.com", false},
      {"mx.example.net; dmarc=pass header.from=example.com", "nobody", false},
      {"mx.example.net; dmarc=pass header.from=localhost", "a@localhost", false},
      {"mx.example.net; dkim=fail header.d=evil.test; dkim=pass header.d=example.com", "a@example.com", true},
      {"", "a@example.com", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_authentication_results(c.header, c.from), c.verified) << c.header << " / " << c.from;
}

}  // namespace
}  // namespace bm::mail
