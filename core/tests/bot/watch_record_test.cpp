/*
 * Pins down how a bot's watch is checked, stored and read back, and how its parts are validated:
 * sources, branch names, hours, topics, addresses and regular expressions. Two readers differ on
 * purpose in the tests: parse_bot_watch applies the bounds and drops keys it doesn't know, while
 * read_stored_watch takes values as they are and keeps the other keys. Error texts are compared in
 * full, so changing a sentence means changing its expectation here.
 */
#include "bot/watch_record.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "bot/watch_regex.h"
#include "bot/watch_url.h"

namespace bm::bot {
namespace {

// Folds every result into one string, so a single table can hold refusals, empty watches and
// accepted ones. "none" means the input was valid but left nothing to watch. A typo in a case's
// own JSON gets its own text and can't pass for a refusal.
std::string outcome(std::string_view text) {
  auto json = parse_json(text);
  if (!json) return "bad test json";
  auto watch = parse_bot_watch(*json);
  if (!watch) return "error: " + watch.error();
  if (!*watch) return "none";
  // Two layers are opened here: the check succeeded, and it held a watch.
  return *serialize_bot_watch(**watch);
}

// The order counts, as the error sentence lists the sources in just this way.
const std::string kSources = "channels, issues, merges, missions, docs, workflows, runs, mail, crm, calendar, alerts, events, files, probe, web, refs, github";

// An accepted watch comes back in one fixed form: known keys in a set order, text trimmed, names
// in lower case, repeats dropped. ["Refs", " refs ", "REFS"] becomes ["refs"]. Defaults are left
// out, so {"action": "Judge"} alone is "none", and min_matches 1 vanishes while 50 stays.
TEST(BotWatchRecord, ReadsChecksAndWritesBackWordForWord) {
  // Lists aren't equally strict. Keywords skip a number among the words, so ["a", 3, " ", " b "]
  // gives a and b, while paths, states and urls refuse the whole list. A null is refused for
  // sources and keywords, but for probe and paths it counts as not given.
  struct Case {
    std::string input, expected;
  };
  // Numbers follow rules of their own. A debounce of 5.9 is cut to 5, yet 2.5 for workflow and 2.0
  // for min_matches are refused, as is the text "10" for debounce. An upper bound holds for every
  // and cooldown too: 700000 and 604801 are refused. In active_hours each time needs five
  // characters, so "9:00" fails while "+9:00" is read as 09:00.
  const Case cases[] = {
      {"[]", R"(error: watch is an object, such as {"sources": ["merges"], "action": "mission"}.)"},
      {"{}", "none"},
      {R"({"sources": []})", "none"},
      {R"({"sources": [], "keywords": ["x"]})", "none"},
      {R"({"keywords": ["x"]})", R"({"keywords":["x"]})"},
      {R"({"sources": ["Refs", " refs ", "REFS"], "refs": ["main"]})", R"({"sources":["refs"],"refs":["main"]})"},
      {R"({"sources": ["github", 5]})", "error: \"5\" is not a source a bot can watch. Pick from: " + kSources + "."},
      {R"({"sources": [" Nope "]})", "error: \" Nope \" is not a source a bot can watch. Pick from: " + kSources + "."},
      {R"({"sources": "issues"})", "error: watch.sources is a list of: " + kSources + "."},
      {R"({"sources": null})", "error: watch.sources is a list of: " + kSources + "."},
      {R"({"keywords": null})", R"(error: watch.keywords is a list of words, such as ["browser", "zor"].)"},
      {R"({"probe": null, "paths": null, "sources": ["issues"]})", R"({"sources":["issues"]})"},
      {R"({"keywords": ["a", 3, " ", " b "]})", R"({"keywords":["a","b"]})"},
      {R"({"paths": ["a", 3]})", R"(error: watch.paths is a list of repository paths for the files source, such as ["src/", "*.sql"].)"},
      {R"({"topics": "x"})", R"(error: watch.topics is a list of event topics for the events source, such as ["deploy.*", "ci.failed"].)"},
      {R"({"exclude_keywords": 1})", R"(error: watch.exclude_keywords is a list of words to ignore, such as ["wip", "draft"].)"},
      {R"({"match_all": {}})", R"(error: watch.match_all is a list of words that must all appear, such as ["error", "prod"].)"},
      {R"({"refs": ["main"]})", R"({"sources":["refs"],"refs":["main"]})"},
      {R"({"sources": ["refs"]})", R"(error: watch.refs names the git branches the refs source watches, such as ["main", "origin/main"].)"},
      {R"({"sources": ["web"]})", R"(error: watch.urls names the pages or feeds the web source fetches, such as ["https://example.com/pricing"].)"},
      {R"({"urls": ["https://a.io/x"], "refs": ["main"]})", R"({"sources":["refs"],"urls":["https://a.io/x"],"refs":["main"]})"},
      {R"({"urls": ["https://a.io/x"]})", R"({"sources":["web"],"urls":["https://a.io/x"]})"},
      {R"({"probe": " true "})", R"({"sources":["probe"],"probe":"true"})"},
      {R"({"probe": 3})", R"(error: watch.probe is a shell command, such as "git fetch -q && test -z \"$(git log HEAD..@{u})\"".)"},
      {R"({"debounce": 4})", "error: watch.debounce is a whole number of seconds from 5 to 3600."},
      {R"({"debounce": 5.9})", R"({"debounce":5})"},
      {R"({"debounce": 3600})", R"({"debounce":3600})"},
      {R"({"debounce": "10"})", "error: watch.debounce is a whole number of seconds from 5 to 3600."},
      {R"({"every": 700000})", "error: watch.every is a whole number of seconds, at least 60."},
      {R"({"every": 60})", R"({"every":60})"},
      {R"({"min_matches": 1, "every": 60})", R"({"every":60})"},
      {R"({"min_matches": 2.0})", "error: watch.min_matches is a whole number from 1 to 50."},
      {R"({"min_matches": 51})", "error: watch.min_matches is a whole number from 1 to 50."},
      {R"({"min_matches": 50, "every": 60})", R"({"min_matches":50,"every":60})"},
      {R"({"action": "Judge"})", "none"},
      {R"({"action": " Say "})", R"({"action":"say"})"},
      {R"({"action": 7})", R"(error: watch.action is "judge", "mission", "workflow", "say", "alert", "issue" or "emit", not 7.)"},
      {R"({"action": "run"})", R"(error: watch.action is "judge", "mission", "workflow", "say", "alert", "issue" or "emit", not "run".)"},
      {R"({"action": "workflow"})", R"(error: watch.workflow is the number of a saved workflow when action is "workflow".)"},
      {R"({"action": "workflow", "workflow": 3})", R"({"action":"workflow","workflow":3})"},
      {R"({"workflow": 0})", "error: watch.workflow is the number of a saved workflow."},
      {R"({"workflow": 2.5})", "error: watch.workflow is the number of a saved workflow."},
      {R"({"workflow": true})", "error: watch.workflow is the number of a saved workflow."},
      {R"({"cooldown": 29, "every": 60})", "error: watch.cooldown is a whole number, at least 30."},
      {R"({"cooldown": 604801, "every": 60})", "error: watch.cooldown is a whole number, at least 30."},
      {R"({"probe_every": 10, "every": 60})", "error: watch.probe_every is a whole number, at least 30."},
      {R"({"stall_minutes": 0, "every": 60})", "error: watch.stall_minutes is a whole number, at least 1."},
      {R"({"web_every": 299, "every": 60})", "error: watch.web_every is a whole number of seconds from 300 to 86400."},
      {R"({"remote_every": 86401, "every": 60})", "error: watch.remote_every is a whole number of seconds from 120 to 86400."},
      {R"({"active_hours": " 9:00-18:00 ", "every": 60})",
       R"(error: watch.active_hours must be "HH:MM-HH:MM" with distinct start and end times (00:00..23:59), not "9:00-18:00".)"},
      {R"({"active_hours": "22:00 - 06:00", "every": 60})", R"({"active_hours":"22:00-06:00","every":60})"},
      {R"({"active_hours": "+9:00-18:30", "every": 60})", R"({"active_hours":"09:00-18:30","every":60})"},
      {R"({"active_hours": "10:00-10:00", "every": 60})",
       R"(error: watch.active_hours must be "HH:MM-HH:MM" with distinct start and end times (00:00..23:59), not "10:00-10:00".)"},
      {R"({"active_hours": "24:00-06:00", "every": 60})",
       R"(error: watch.active_hours must be "HH:MM-HH:MM" with distinct start and end times (00:00..23:59), not "24:00-06:00".)"},
      {R"({"active_hours": " ", "every": 60})", R"({"every":60})"},
      {R"({"active_hours": 9})",
       R"(error: watch.active_hours is a local time window "HH:MM-HH:MM", such as "09:00-18:00" or "22:00-06:00".)"},
      {R"({"target_channel": "  ##ops ", "every": 60})", R"({"target_channel":"ops","every":60})"},
      {R"({"target_channel": 1})", R"(error: watch.target_channel is a channel name for action "say", such as "general" or "alerts".)"},
      {R"({"channels": ["###", "#ops", "# x"], "every": 60})", R"({"channels":["ops"," x"],"every":60})"},
      {R"({"emit_topic": "bot.triage", "every": 60})", R"({"emit_topic":"bot.triage","every":60})"},
      {R"({"emit_topic": "two words"})",
       R"(error: watch.emit_topic must be one word of at most 64 letters, digits, '.', '_', '-', ':' or '/', not "two words".)"},
      {R"({"emit_topic": 3})", R"(error: watch.emit_topic is a single-word event topic, such as "bot.triage" or "deploy.alert".)"},
      {R"({"states": ["Stalled", " ", "stalled", "DONE"], "every": 60})", R"({"states":["stalled","done"],"every":60})"},
      {R"({"states": ["later"]})",
       R"(error: "later" is not a supported watch.states value. Pick from: stalled, blocked, stuck, conflict, todo, waiting, doing, review, done, open, closed, merged, opened, commented, finished, failed, attention.)"},
      {R"({"states": [1]})",
       R"(error: watch.states is a list of lowercase states, such as ["stalled", "blocked"] or ["review", "done"].)"},
      {R"({"regex": 1})", R"(error: watch.regex is a regular expression string, such as "(panic|fatal).*prod".)"},
      {R"({"regex": "  "})", "none"},
      {R"({"regex": "(a"})", "error: Unclosed '(' in watch.regex."},
      {R"({"regex": " (panic|fatal).*prod "})", R"({"regex":"(panic|fatal).*prod"})"},
      {R"({"urls": ["ftp://a.io/x"]})", R"(error: "ftp://a.io/x" is not http or https. watch.urls takes only http:// or https:// addresses.)"},
      {R"({"urls": [" nothing here "]})", R"(error: "nothing here" is not a web address. watch.urls takes http:// or https:// addresses.)"},
      {R"({"urls": [7]})",
       R"(error: watch.urls is a list of http:// or https:// addresses for the web source, such as ["https://example.com/pricing"].)"},
      {R"({"refs": ["ok", "-bad"]})",
       R"(error: "-bad" is not a branch name watch.refs takes: use letters, digits and . _ / -, such as "main" or "origin/main".)"},
      {R"({"refs": ["main", " main ", ""]})", R"({"sources":["refs"],"refs":["main"]})"},
      // The first fault in key order decides the message.
      {R"({"debounce": 1, "keywords": 3})", R"(error: watch.keywords is a list of words, such as ["browser", "zor"].)"},
      {R"({"unknown": 1, "every": 60})", R"({"every":60})"},
  };
  // Details can imply their source: refs alone adds "refs", urls alone adds "web", a probe adds
  // "probe". When refs and urls come together without sources, only "refs" is added. The reverse
  // fails: naming refs or web without branches or addresses is an error. The input is printed with
  // a mismatch, since the loop gives every case the same line.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << c.input;
}

// The limit counts different entries, not the length of the list. 21 distinct ones are one too
// many, while 25 with only 20 distinct ones are accepted.
TEST(BotWatchRecord, AddressAndBranchListsAreCappedAtTwenty) {
  std::string urls, refs, repeated;
  for (int i = 0; i < 21; ++i) {
    urls += (i ? "," : "") + fmt::format("\"https://a.io/{}\"", i);
    refs += (i ? "," : "") + fmt::format("\"b{}\"", i);
  }
  // The remainder makes entries 20 to 24 repeat 0 to 4.
  for (int i = 0; i < 25; ++i) repeated += (i ? "," : "") + fmt::format("\"https://a.io/{}\"", i % 20);
  EXPECT_EQ(outcome("{\"urls\": [" + urls + "]}"), "error: watch.urls holds 21 addresses; a bot watches at most 20.");
  EXPECT_EQ(outcome("{\"refs\": [" + refs + "]}"), "error: watch.refs holds 21 branches; a bot watches at most 20.");
  auto twenty = outcome("{\"urls\": [" + repeated + "]}");
  EXPECT_TRUE(twenty.starts_with(R"({"sources":["web"],"urls":["https://a.io/0",)")) << twenty;
}

// Keys the watch doesn't know, here probe_by and note, must survive reading and writing, or saving
// a watch would lose them.
TEST(BotWatchRecord, StoredWatchKeepsItsOtherKeysAndRoundTrips) {
  auto json = parse_json(R"({"probe_by":"me","sources":["issues","files"],"paths":["src/"],"cooldown":10,"note":[1]})");
  ASSERT_TRUE(json);
  auto watch = read_stored_watch(*json);
  ASSERT_TRUE(watch) << watch.error();
  EXPECT_EQ(watch->cooldown, 10u) << "a stored value is read as it is; its readers apply the bounds";
  // Known keys come first in their set order, then the others in the order they were read. So
  // probe_by moves from the front to behind paths, and cooldown goes before paths.
  EXPECT_EQ(*serialize_bot_watch(*watch),
            R"({"sources":["issues","files"],"cooldown":10,"paths":["src/"],"probe_by":"me","note":[1]})");
  auto again = read_stored_watch(bot_watch_json(*watch));
  ASSERT_TRUE(again);
  // Reading back what was written must give an equal watch, so repeated saves don't change it.
  EXPECT_EQ(*again, *watch);
  // Bounds aren't applied to a stored watch, but types are: a number held as text is refused, and
  // so is a list with a single wrong entry.
  EXPECT_EQ(read_stored_watch(*parse_json(R"({"cooldown":"60"})")).error(), "The stored watch has a cooldown of the wrong kind.");
  EXPECT_EQ(read_stored_watch(*parse_json(R"({"refs":["a",1]})")).error(), "The stored watch has a refs of the wrong kind.");
  EXPECT_FALSE(read_stored_watch(Json::array()));
  // The check itself keeps nothing it does not name.
  auto checked = parse_bot_watch(*parse_json(R"({"probe_by":"me","sources":["issues"]})"));
  // Both layers are tested, since the check may also succeed without holding a watch.
  ASSERT_TRUE(checked && *checked);
  EXPECT_TRUE((*checked)->extra.empty());

  Bot bot;
  bot.name = "scout";
  bot.watch = *json;
  ASSERT_TRUE(bot_watch_of(bot));
  EXPECT_EQ(bot_watch_of(bot)->paths, std::vector<std::string>{"src/"});
  bot.watch = Json::parse(R"({"every":"x"})");
  // A stored watch that can't be read gives a bot without a usable watch; callers must test the
  // result before using it.
  EXPECT_FALSE(bot_watch_of(bot));
}

// With no sources named, five default areas apply. Named ones are matched without regard to case
// or outer blanks and put in the fixed order, whatever order the watch has; an unknown name is
// dropped silently here, where parse_bot_watch would refuse it.
TEST(BotWatchRecord, EffectiveSourcesFollowTheFixedOrder) {
  BotWatch watch;
  EXPECT_EQ(known_hub_areas(watch), (std::vector<std::string>{"channels", "issues", "merges", "workflows", "docs"}));
  watch.sources = {"github", " Files ", "issues", "nothing"};
  EXPECT_EQ(known_hub_areas(watch), (std::vector<std::string>{"issues", "files", "github"}));
  // Having no watch at all gives as many sources as having one that names none.
  EXPECT_EQ(watch_sources(std::nullopt).size(), 5u);
  EXPECT_EQ(watch_sources(*parse_json(R"({"sources":["Refs"],"refs":["main"]})")), std::vector<std::string>{"refs"});
}

// A leading dash is refused, as git would read such a name as an option. Doubled dots, a final
// slash or dot and the ending ".lock" are names git itself doesn't allow. Letters outside ASCII
// are refused as well, unlike in topics.
TEST(BotWatchChecks, BranchNames) {
  for (std::string_view good : {"main", "origin/main", "release-1.2_x", "feature/a/b", " main "})
    EXPECT_TRUE(check_ref_name(good)) << good;
  // The trimmed name is returned, so callers should use the result and not their input.
  EXPECT_EQ(*check_ref_name(" origin/main "), "origin/main");
  for (std::string_view bad : {"-x", "/x", "x.", "x/", "a..b", "a//b", "x.lock", "a b", "ünï"}) {
    auto checked = check_ref_name(bad);
    ASSERT_FALSE(checked) << bad;
    // The sentence quotes the name as it was given, so each refusal shows which entry of a list
    // was meant.
    EXPECT_EQ(checked.error(), fmt::format("\"{}\" is not a branch name watch.refs takes: use letters, digits and . _ / -, "
                                           "such as \"main\" or \"origin/main\".", bad));
  }
  EXPECT_EQ(check_ref_name("  ").error(), "watch.refs holds an empty branch name.");
  // 200 characters is the longest name accepted.
  EXPECT_TRUE(check_ref_name(std::string(200, 'a')));
  EXPECT_FALSE(check_ref_name(std::string(201, 'a')));
}

TEST(BotWatchChecks, ActiveHoursAndTopics) {
  // Times are minutes after midnight: 9 × 60 = 540 and 18 × 60 = 1080.
  EXPECT_EQ(parse_active_hours("09:00-18:00"), (std::pair{540, 1080}));
  // An end smaller than the start, 360 after 1320, is kept as it is and means a window that runs
  // past midnight.
  EXPECT_EQ(parse_active_hours(" 22:00 - 06:00 "), (std::pair{1320, 360}));
  EXPECT_EQ(parse_active_hours("+9:05-10:00"), (std::pair{545, 600}));
  // Equal times are refused, since a window from 09:00 to 09:00 could mean no time or the whole
  // day. Minutes stop at 59 and hours at 23.
  for (std::string_view bad : {"0900-1800", "9:00-18:00", "09:00-09:00", "09:60-10:00", "24:00-01:00", "09:00", "09:000-10:00", ""})
    EXPECT_FALSE(parse_active_hours(bad)) << bad;
  // Both parts are padded to two digits, so 5 becomes 00:05; 1439 is the last minute of the day,
  // 23 × 60 + 59.
  EXPECT_EQ(format_active_hours(5, 1439), "00:05-23:59");

  // Letters of other scripts count as letters here, and blanks at the ends are ignored, while one
  // in the middle is refused.
  for (std::string_view good : {"deploy.failed", "ci:done/x", "배포", " a "}) EXPECT_TRUE(is_plain_token(good)) << good;
  for (std::string bad : {std::string(), std::string("a b"), std::string("a!"), std::string(65, 'a')})
    EXPECT_FALSE(is_plain_token(bad)) << bad;
  // 64 characters still pass; the 65 above don't.
  EXPECT_TRUE(is_plain_token(std::string(64, 'a')));
}

TEST(BotWatchChecks, WatchUrls) {
  // Only outer blanks go: the capital in the path and the query stay, as both can matter to a
  // server.
  EXPECT_EQ(*check_watch_url("  https://a.io/P?q=1 "), "https://a.io/P?q=1");
  EXPECT_EQ(check_watch_url(" ").error(), "watch.urls holds an empty address.");
  // The limit holds for the whole address: 13 characters of prefix and 2048 more make 2061.
  EXPECT_EQ(check_watch_url("https://a.io/" + std::string(2048, 'x')).error(), "watch.urls address is longer than 2048 characters.");
  EXPECT_EQ(check_watch_url("mailto:x@y.z").error(), "\"mailto:x@y.z\" is not http or https. watch.urls takes only http:// or https:// addresses.");
}

// Each case breaks one rule of the pattern language, so that the user is told what is wrong
// instead of being given a general error.
TEST(WatchRegexCompile, ErrorsAreTheirSentences) {
  struct Case {
    std::string pattern, error;
  };
  // Each repeat in ((a{32}){32}){3} is within its limit of 32, but together they would need 32 ×
  // 32 × 3 = 3072 copies of one letter, so a separate limit covers the total size. An empty
  // branch, as in "a|", is refused too, and so are bounds in falling order, as in {3,2}.
  const Case cases[] = {
      {"  ", "watch.regex cannot be empty."},
      {"(a", "Unclosed '(' in watch.regex."},
      {"a)", "Unmatched ')' in watch.regex."},
      {"(a))", "Unmatched ')' in watch.regex."},
      {"[ab", "Unclosed '[' in watch.regex."},
      {"[z-a]", "Invalid character range 'z-a' in watch.regex."},
      {"(?=a)", "Unsupported group syntax in watch.regex."},
      {"a\\", "Trailing '\\' in watch.regex."},
      {"*a", "Unexpected quantifier '*' in watch.regex."},
      {"a|+", "Unexpected quantifier '+' in watch.regex."},
      {"a{33}", "watch.regex quantifier bounds are invalid or too large (max 32)."},
      {"a{3,2}", "watch.regex quantifier bounds are invalid or too large (max 32)."},
      {"a{2", "Invalid watch.regex quantifier."},
      {"a{x}", "Invalid watch.regex quantifier."},
      {"a|", "Unexpected end of watch.regex."},
      {"((a{32}){32}){3}", "watch.regex is too complex."},
      {std::string(257, 'a'), "watch.regex is too long (at most 256 characters)."},
  };
  for (const auto& c : cases) {
    auto compiled = compile_watch_regex(c.pattern);
    // The error is read next, which is valid only when compiling has failed, so the test must stop
    // here otherwise.
    ASSERT_FALSE(compiled) << c.pattern;
    EXPECT_EQ(compiled.error(), c.error) << c.pattern;
    // The check made on saving and the compiler must agree word for word, or a pattern could be
    // refused in two different ways.
    EXPECT_EQ(check_watch_regex(c.pattern).error(), c.error);
  }
  // The longest pattern allowed. Each letter takes one node and a final match node ends the
  // program, which makes 256 + 1 = 257.
  auto program = compile_watch_regex(std::string(256, 'a'));
  ASSERT_TRUE(program);
  EXPECT_EQ(program->nodes.size(), 257u);
  EXPECT_EQ(program->nodes.back().kind, WatchRegexKind::match);
  // This prefix sets a flag for the whole program; another group that starts with "(?", such as
  // (?=a), is refused in the table above.
  EXPECT_TRUE(compile_watch_regex("(?i)x")->case_insensitive);
  EXPECT_FALSE(compile_watch_regex("x")->case_insensitive);
}

}  // namespace
}  // namespace bm::bot
