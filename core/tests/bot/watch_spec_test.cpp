// A mission's watch request read into its one form, and compared with the workflows a
// project already has.
#include "bot/watch_spec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bot/workflow_trigger.h"

namespace bm::bot {
namespace {

// One sentence answers each bad routine in the table below: an unsupported kind, an interval of 0
// minutes, and a plain string instead of an object. The comparison is exact, so a change of
// wording in the reader has to be repeated here.
constexpr std::string_view kRoutineSentence =
    R"(watch routine must repeat: {"kind":"daily","hour":9,"minute":0}, {"kind":"weekly","weekdays":[2],"hour":9,"minute":0} (1 is Sunday) or {"kind":"every","minutes":360}.)";

// Starts from a valid request so that a table row needs to spell out only the field it is about. A
// key in extra replaces the default of the same name, which is how the address test swaps the
// prompt.
Json request(Json extra = Json::object()) {
  Json value = {{"name", "Prices"}, {"prompt", "Note price moves."}};
  for (auto& [key, v] : extra.items()) value[key] = v;
  return value;
}

// Returns the addresses joined by spaces, or the error text when the request is refused, so a
// failed comparison shows the reason. An empty string means a valid spec without addresses.
std::string urls_of(const Json& value) {
  auto spec = read_watch_spec(value);
  if (!spec) return spec.error();
  std::string out;
  for (const auto& url : spec->urls) out += (out.empty() ? "" : " ") + url;
  return out;
}

TEST(WatchSpec, RefusalsNameTheShapeTheAgentShouldWrite) {
  std::vector<std::string> many;
  // 21 different addresses, one more than the limit allows.
  for (int i = 0; i < 21; ++i) many.push_back("https://x.example/" + std::to_string(i));
  // Nested braces build the JSON here: a list made up of pairs that each start with a string
  // becomes an object, and other lists become arrays. So {{"a", 1}} under keywords is an object
  // and is refused, while {"web", 3} under sources is a list refused for its number.
  struct {
    Json value;
    std::string error;
  } cases[] = {
      {Json::array(), R"(watch must be an object: {"name": ..., "prompt": ..., "routine": {...}}.)"},
      {{{"name", "  "}, {"prompt", "p"}},
       "watch needs a name: a short workflow name in the user's language, such as '경쟁사 가격 관찰'."},
      {{{"name", "n"}, {"prompt", 3}},
       "watch needs a prompt: what each run observes, what it updates when something changed, and where."},
      {request({{"routine", {{"kind", "none"}}}}), std::string(kRoutineSentence)},
      {request({{"routine", {{"kind", "every"}, {"minutes", 0}}}}), std::string(kRoutineSentence)},
      {request({{"routine", "daily"}}), std::string(kRoutineSentence)},
      {request({{"sources", {"web", 3}}}), "watch.sources is a list of strings."},
      {request({{"urls", 5}}), "watch.urls is a list of strings."},
      {request({{"keywords", {{"a", 1}}}}), "watch.keywords is a list of strings."},
      {request({{"sources", {" Chat "}}}),
       "\"Chat\" is not a source a bot can watch. Pick from: channels, issues, merges, missions, docs, workflows, runs, "
       "mail, crm, calendar, alerts, events, files, probe, web, refs, github."},
      {request({{"urls", many}}), "watch.urls holds at most 20 addresses."},
  };
  for (const auto& c : cases) {
    auto spec = read_watch_spec(c.value);
    // Reading error() is valid only on a refused spec, so the test must stop here if one was
    // accepted.
    ASSERT_FALSE(spec.has_value()) << c.value.dump();
    EXPECT_EQ(spec.error(), c.error) << c.value.dump();
  }
  // The last address now repeats an earlier one, leaving 20 different ones among 21, which is just
  // within the limit.
  many[20] = many[3];
  auto twenty = read_watch_spec(request({{"urls", many}}));
  ASSERT_TRUE(twenty.has_value()) << twenty.error();
  EXPECT_EQ(twenty->urls.size(), 20u) << "a repeat is dropped before the limit counts";
}

TEST(WatchSpec, TheCanonicalFormAndItsDefaults) {
  // No routine is given, so the default of daily at 9:00 applies. A blank probe counts as absent
  // instead of as an empty command, and unless loses its outer blanks.
  auto plain = read_watch_spec(request({{"probe", "   "}, {"unless", " test -f stop "}}));
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_EQ(plain->routine.kind, "daily");
  EXPECT_EQ(plain->routine.hour, 9);
  EXPECT_EQ(plain->routine.minute, 0);
  EXPECT_EQ(plain->probe, std::nullopt);
  EXPECT_EQ(plain->unless, "test -f stop");
  auto every = read_watch_spec(request({{"routine", {{"kind", "every"}, {"minutes", 30}}}}));
  ASSERT_TRUE(every.has_value()) << every.error();
  EXPECT_EQ(every->routine.minutes, 30);

  // A bare string is taken as a list of one, and source names are lowercased.
  auto sources = read_watch_spec(request({{"sources", "Web"}}));
  ASSERT_TRUE(sources.has_value());
  EXPECT_EQ(sources->sources, std::vector<std::string>{"web"});
  // Lowercasing comes before repeats are dropped, so web and WEB become one entry. Entries that
  // are empty after trimming disappear.
  auto twice = read_watch_spec(request({{"sources", {"web", "WEB", " "}}, {"keywords", {" sale ", ""}}}));
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(twice->sources, std::vector<std::string>{"web"});
  EXPECT_EQ(twice->keywords, std::vector<std::string>{"sale"});

  std::string name(100, 'n');
  // The first address and its blank take 21 characters and the filler 3990, so the second address
  // begins beyond the cut at 4000. It must not be collected, as the stored prompt no longer
  // contains it.
  std::string prompt = "https://a.example/in " + std::string(3990, 'p') + " https://b.example/out";
  auto cut = read_watch_spec(Json{{"name", name}, {"prompt", prompt}});
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->name, std::string(80, 'n'));
  EXPECT_EQ(cut->prompt.size(), 4000u);
  EXPECT_EQ(cut->urls, std::vector<std::string>{"https://a.example/in"}) << "only addresses in the kept prompt count";

  // The stored form reads back as the same spec.
  auto back = read_watch_spec(watch_spec_json(*twice));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, *twice);
}

TEST(WatchSpec, AddressesFoundInThePrompt) {
  struct {
    Json value;
    std::string urls;
  } cases[] = {
      {request({{"prompt", "See https://a.example/p. Then https://b.example/q, and again https://a.example/p"}}),
       "https://a.example/p https://b.example/q"},
      {request({{"prompt", "Quoted <https://a.example/x> or \"https://b.example/y\" or see:https://c.example/z)。"}}),
       "https://a.example/x https://b.example/y https://c.example/z"},
      {request({{"prompt", "Probe wins over https://a.example/p"}, {"probe", "curl -s x"}}), ""},
      {request({{"prompt", "Sources win over https://a.example/p"}, {"sources", {"issues"}}}), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(urls_of(c.value), c.urls) << c.value.dump();
}

// Builds a stored workflow with a single agent step. The default null trigger means one that
// watches nothing, so it can only be found by its name or prompt.
workflow::Workflow definition(std::int64_t id, std::string name, std::string prompt, Json trigger = nullptr) {
  workflow::Workflow w;
  w.id = id;
  w.name = std::move(name);
  w.routine.kind = "none";
  workflow::Step step;
  step.kind = "agent";
  step.prompt = std::move(prompt);
  w.steps.push_back(step);
  // An expectation is used because an assertion returns without a value, which does not compile in
  // a function that returns a workflow.
  if (!trigger.is_null()) EXPECT_TRUE(set_workflow_trigger(w, trigger).has_value());
  return w;
}

TEST(WatchLikeness, TheFirstRepeatedWorkflowAndWhy) {
  // Each entry is there for a different kind of likeness: same name, same address, same command,
  // same topic and same target file. The address and the command are written untidily on purpose,
  // so they match only after being normalised.
  std::vector<workflow::Workflow> workflows = {
      definition(1, "Prices", "The one a spec of this name updates."),
      definition(2, "Rival shop", "Look around.", {{"sources", {"web"}}, {"urls", {" https://Shop.Example/prices/ "}}}),
      definition(3, "Disk space", "Report it.", {{"sources", {"probe"}}, {"probe", "df  -h  /"}}),
      definition(4, "Competitor pricing", "Look at competitor pricing pages."),
      definition(5, "Changelog", "Write report.md about releases.\n\nThis routine keeps watching notes.md"),
  };
  // Gives the id of the workflow found and the reason as one text, so a row checks both together.
  auto reason = [&](Json value) -> std::string {
    auto spec = read_watch_spec(value);
    if (!spec) return spec.error();
    auto found = find_duplicate_watch(workflows, *spec);
    return found ? std::to_string(found->workflow->id) + " " + found->reason : "none";
  };
  // PRICES gives none because a workflow of the same name is the one to update, not a duplicate.
  // "Competitor news" shares only one topic word with workflow 4 and is not enough, while
  // "Changelog daily" matches workflow 5 once the word daily is ignored. Report.md is found
  // regardless of case, but notes.md appears only in the closing paragraph about the routine and
  // does not count as a target.
  struct {
    Json value;
    std::string answer;
  } cases[] = {
      {{{"name", "PRICES"}, {"prompt", "x"}}, "none"},
      {{{"name", "Tickets"}, {"prompt", "Look."}, {"urls", {"https://shop.example/prices"}}}, "2 same url"},
      {{{"name", "Free space"}, {"prompt", "Look."}, {"probe", "df -h /"}}, "3 same probe/command"},
      {{{"name", "Quit"}, {"prompt", "Look."}, {"probe", "exit 1"}}, "none"},
      {{{"name", "Competitor pricing watch"}, {"prompt", "Other words."}}, "4 same topic"},
      {{{"name", "Competitor news"}, {"prompt", "Other words."}}, "none"},
      {{{"name", "Daily watch 2026"}, {"prompt", "zz"}}, "none"},
      {{{"name", "Changelog daily"}, {"prompt", "x"}}, "5 same topic"},
      {{{"name", "Release digest"}, {"prompt", "Keep Report.md fresh."}}, "5 same target"},
      {{{"name", "Release digest"}, {"prompt", "Keep notes.md tidy."}}, "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(reason(c.value), c.answer) << c.value.dump();
}

TEST(WatchLikeness, KeysAndWordSets) {
  // The whole address is lowercased, path included, and closing slashes are removed, so two paths
  // that differ only in case get the same key.
  EXPECT_EQ(address_key(" HTTPS://A.example/Path// "), "https://a.example/path");
  EXPECT_EQ(command_key("  curl   -s  x "), "curl -s x");
  // Trivial commands get no key at all, so two workflows that both run one of them are not taken
  // for duplicates.
  for (const char* none : {"exit 0", "EXIT 1", "ls -l", ""}) EXPECT_EQ(command_key(none), std::nullopt) << none;
  // Words are split at the hyphen. Common words, words about routine and watching, the number and
  // the single letter are dropped, so price remains from price-check.
  EXPECT_EQ(topic_words("The daily price-check of 2026 for 경쟁사 가격 관찰, x"),
            (std::set<std::string>{"price", "of", "경쟁사", "가격"}));
  // Names are lowercased and freed of brackets, punctuation and backticks. A bare extension is no
  // file name, and neither is the end of a web address.
  EXPECT_EQ(file_names_in("See (Report.MD), notes.txt! .md https://x.example/a.md `run.sh`"),
            (std::set<std::string>{"report.md", "notes.txt", "run.sh"}));
}

}  // namespace
}  // namespace bm::bot
