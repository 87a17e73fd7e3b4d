/*
 * Checks the rules that decide what the browser may open and which shortcuts it may receive, by
 * calling them as plain string functions. Two tables drive normalize_browser_url: one for input
 * that becomes a Google search and leaves a log line, one for input that is loaded as an address
 * or refused with an exact error text. The other tests pin the scheme checks for restricted pages
 * and mail links, and the line between blocked and allowed shortcuts.
 */
#include "browser/address_rules.h"

#include <gtest/gtest.h>

#include "support/app_log.h"

namespace bm::browser {
namespace {

// Expected addresses append the encoded words to this: a space becomes +, a typed + becomes %2B,
// and other characters are escaped as their UTF-8 bytes.
const std::string kSearch = "https://www.google.com/search?q=";

// Another engine's results page gives up its words from that engine's own parameter (q, query or
// p), and the rest, such as form=x, is dropped. Without such a parameter the Google start page
// comes back, while an empty q= gives a search with no words.
TEST(BrowserAddress, TurnsSearchWordsAndOtherEnginesResultsIntoGoogleSearches) {
  const struct {
    std::string input;
    std::string address;
  } cases[] = {
      {"weather in Seoul tomorrow", kSearch + "weather+in+Seoul+tomorrow"},
      {"a+b tips", kSearch + "a%2Bb+tips"},
      {"what is example.org about", kSearch + "what+is+example.org+about"},
      {"pasta", kSearch + "pasta"},
      {"서울 날씨", kSearch + "%EC%84%9C%EC%9A%B8+%EB%82%A0%EC%94%A8"},
      {"/just/a/path", kSearch + "%2Fjust%2Fa%2Fpath"},
      {"https://www.bing.com/search?q=pasta+recipe&form=x", kSearch + "pasta+recipe"},
      {"https://duckduckgo.com/?q=caf%C3%A9+near+me", kSearch + "caf%C3%A9+near+me"},
      {"https://duckduckgo.com/about", "https://www.google.com/"},
      {"https://www.startpage.com/sp/search?query=rust", kSearch + "rust"},
      {"https://search.yahoo.co.jp/search?p=tea", kSearch + "tea"},
      {"https://search.brave.com/search?q=", kSearch},
  };
  for (const auto& c : cases) {
    // Made anew for each row, so the log line must come from this row's call.
    testing::LogSince log;
    auto address = normalize_browser_url(c.input, false);
    ASSERT_TRUE(address) << c.input << ": " << address.error();
    EXPECT_EQ(*address, c.address) << c.input;
    EXPECT_TRUE(log.has("browser: search moved to Google: " + c.input + " -> " + c.address)) << log.text();
  }
}

// What stands before the colon is read as the scheme, so localhost:3000 is refused for its scheme
// but example.org as an invalid URL. Outer spaces are trimmed, the non-breaking one included, and
// inner ones become %20. A lone newline is refused as a control character, not as an empty
// address.
TEST(BrowserAddress, LoadsAddressesAsTypedAndRefusesWhatIsNoWebPage) {
  const struct {
    std::string input;
    bool allow_blank;
    std::string address;  // empty: refused
    std::string error;
  } cases[] = {
      {"https://Example.ORG/a?b=1", false, "https://Example.ORG/a?b=1", ""},
      {"https://www.bing.com/images?q=x", false, "https://www.bing.com/images?q=x", ""},
      {"  https://example.org/a b \xC2\xA0", false, "https://example.org/a%20b", ""},
      {"about:blank", true, "about:blank", ""},
      {"about:blank", false, "", "refusing non-http(s) URL scheme: about"},
      {"example.org", false, "", "invalid URL"},
      {"localhost:3000", false, "", "refusing non-http(s) URL scheme: localhost"},
      {"mailto:someone", false, "", "refusing non-http(s) URL scheme: mailto"},
      {"javascript:alert(1)", false, "", "refusing non-http(s) URL scheme: javascript"},
      {"file:///etc/passwd", true, "", "refusing non-http(s) URL scheme: file"},
      {"chrome://settings", true, "", "refusing non-http(s) URL scheme: chrome"},
      {"https://example.org/\tx", false, "", "refusing URL containing control characters or whitespace"},
      {"\n", false, "", "refusing URL containing control characters or whitespace"},
      {"", false, "", "URL must not be empty"},
      {"   ", false, "", "URL must not be empty"},
  };
  for (const auto& c : cases) {
    auto address = normalize_browser_url(c.input, c.allow_blank);
    if (c.address.empty()) {
      ASSERT_FALSE(address) << c.input << " gave " << *address;
      EXPECT_EQ(address.error(), c.error) << c.input;
    } else {
      ASSERT_TRUE(address) << c.input << ": " << address.error();
      EXPECT_EQ(*address, c.address) << c.input;
    }
  }
  testing::LogSince log;
  ASSERT_TRUE(normalize_browser_url(" https://example.org/a b ", false));
  EXPECT_TRUE(log.has("browser: URL with spaces sent percent-encoded"));
  EXPECT_FALSE(search_redirect_url("example.org/path"));
  EXPECT_FALSE(search_redirect_url("about:blank"));
}

TEST(BrowserAddress, TellsRestrictedPagesAndMailLinksFromWebPages) {
  const struct {
    const char* address;
    bool restricted;
  } cases[] = {
      {"  Chrome://settings", true},
      {"CHROME-EXTENSION://abc/page.html", true},
      {"chromeos://x", false},
      {"https://example.org/chrome://x", false},
      {"data:", true},
      {"dat:", false},
      {"MailTo:someone", true},
      {"readdle-spark://x", true},
      {"spark", false},
      {"file:///etc/passwd", true},
      {"files://x", false},
      {"view-source:https://example.org", true},
      {"javascript:void(0)", true},
      {"devtools://devtools", true},
      {"https://example.org/", false},
      {"about:blank", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_restricted_browser_url(c.address), c.restricted) << c.address;
  EXPECT_TRUE(is_mail_app_link(" ms-outlook:compose"));
  EXPECT_FALSE(is_mail_app_link("chrome://settings"));
}

// Case and spaces around + do not matter, but the exact combination does: ctrl+t is blocked and
// ctrl+t+enter is not, cmd+, is blocked and ctrl+, is not.
TEST(BrowserShortcut, BlocksTheBrowsersOwnShortcutsOnly) {
  for (const char* blocked : {"ctrl+t", "Ctrl + Shift + T", "cmd+l", "alt+f4", "F12", "shift+esc", "ctrl+shift+delete",
                              "ctrl+alt+i", "cmd+,", "alt+d", "ctrl+insert", "meta+y", "ctrl+shift+n", "f6"})
    EXPECT_TRUE(is_blocked_browser_shortcut(blocked)) << blocked;
  for (const char* allowed : {"ctrl+a", "ctrl+w", "ctrl+f4", "alt+left", "F5", "enter", "shift+tab", "ctrl+,", "ctrl",
                              "ctrl+t+enter", "ctrl++", "", "ctrl+y", "ctrl+alt+a"})
    EXPECT_FALSE(is_blocked_browser_shortcut(allowed)) << allowed;
}

}  // namespace
}  // namespace bm::browser
