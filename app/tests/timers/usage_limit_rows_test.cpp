// Which rows of an agent's screen say its usage allowance is spent: each tool's own row,
// the bottom-most one for claude, and never a transient rate limit or a row from history.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "timers/usage_limit_step.h"

namespace bm::app {
namespace {

// A found row comes back in lower case and without the marker in front of it. For claude a
// sentence that wraps is joined with a single space, so "Your limit" and "  will reset at 3am"
// become one row.
TEST(UsageLimitRows, EachToolsOwnLimitRowIsFoundAndNothingElse) {
  struct Case {
    const char* name;
    std::string engine;
    std::vector<std::string> screen;
    // No value means that the screen shows no spent allowance.
    std::optional<std::string> row;
  };
  // The near misses matter as much as the hits: a 429 that only says "Rate limited" is transient,
  // a newer marked row below claude's limit row overrides it, and codex text behind a plain bullet
  // is history. The curly apostrophe in codex's row is matched and kept as it is.
  const Case cases[] = {
      {"claude's failed request",
       "claude",
       {"> add the greeting", "  ⎿  API Error: Request rejected (429) · You've hit your usage limit · resets in 1m", ""},
       "api error: request rejected (429) · you've hit your usage limit · resets in 1m"},
      {"claude's limit row over two lines",
       "claude",
       {"⏺ Claude usage limit reached. Your limit", "  will reset at 3am (Europe/Berlin).", "", "╭──────╮"},
       "claude usage limit reached. your limit will reset at 3am (europe/berlin)."},
      {"claude's transient rate limit", "claude", {"⎿  API Error: Request rejected (429) · Rate limited"}, std::nullopt},
      {"claude past its limit: only the bottom-most marked row counts",
       "claude",
       {"⏺ Claude usage limit reached.", "> go on", "⏺ Working on it."},
       std::nullopt},
      {"codex's limit row without a time",
       "codex",
       {"› make the file", "", "■ You’ve hit your usage limit. Try again later.", "", "› Ask Codex to do anything"},
       "you’ve hit your usage limit. try again later."},
      {"codex's limit row with a time",
       "codex",
       {"■ You've hit your usage limit. Upgrade to Pro or try again at 3:04 PM."},
       "you've hit your usage limit. upgrade to pro or try again at 3:04 pm."},
      {"codex's idle composer", "codex", {"› Ask Codex to do anything", "  gpt-5 default · ~/shop"}, std::nullopt},
      {"a plain mention in codex's history", "codex", {"• I read about the usage limit reached yesterday"}, std::nullopt},
  };
  // Compares the optional values whole, so an unexpected row fails just as a missing one does.
  for (const auto& c : cases) EXPECT_EQ(screen_limit_row(c.screen, c.engine), c.row) << c.name;
}

}  // namespace
}  // namespace bm::app
