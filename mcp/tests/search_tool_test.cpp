/*
 * Drives the "search" tool end to end: the fixture writes a project's records to disk, starts the
 * server process over them, and the tests compare answers and log lines with expected text. SetUp
 * opens the session first, fills the hub and the data folder next and starts the server last.
 * Tests may then add or change files under the running server to see what the next search picks
 * up; for another approval level they end the process, set extra_env and start it again. The
 * counts in the headings follow from the fixture's records, so a record added to SetUp changes
 * numbers in several tests.
 */
#include <algorithm>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>

#include "bot/bot_record.h"
#include "hub/issue_store.h"
#include "hub_session.h"
#include "mail/mail_db.h"
#include "system/log_reader.h"

namespace bm::mcp::testing {
namespace {

constexpr double k2001 = 978'307'200.0;

// A project hub with one record of every kind holding the word "acme", served by a
// real companion process.
class SearchTool : public HubSession {
 protected:
  // Everything from here to start() must be in place for the first query. The words are spread on
  // purpose: some records hold "acme" in the title, some only in the body, some only through
  // another record they point to.
  void SetUp() override {
    own_session();
    prefix = hub::ticket_prefix(hub);
    put_issue({{"id", 12}, {"title", "Acme renewal"}, {"body", "call them about login"}, {"status", "todo"},
               {"updated", 100}, {"mission", 3}});
    // Ten occurrences in the body and none in the title, so that the ranking test can tell a
    // capped count from a plain one.
    put_issue({{"id", 13}, {"title", "Unrelated"}, {"body", "acme acme acme acme acme acme acme acme acme acme"},
               {"status", "todo"}, {"updated", 50}});
    // A done issue still counts as a hit: the expected "issue 3" is made up of 12, 13 and this
    // one.
    put_issue({{"id", 4}, {"title", "Old acme thing"}, {"body", ""}, {"status", "done"}, {"updated", 10}}, true);
    // Holds the word but does not parse, so it must be left out of the hits and named in the log
    // instead.
    write_file(hub / "issues" / "99.json", "{broken acme");
    write_file(hub / "docs" / "Roadmap.md", "The acme plan for next year.\n");
    write_file(hub / "docs" / "Notes.md", "nothing here\n");
    // The doubled backslash puts the six characters of the escape into the file, not the letter é.
    // The file matches "acme" through its upper-case ACME, but must not match a search for the
    // accented word.
    write_file(hub / "docs" / "Escaped.md", "Caf\\u00e9 ACME notes");
    // Two lines: ids are the positions past each line feed.
    std::string first = R"({"a":"ada","t":"acme called","d":1000})" "\n";
    // The "n":true line holds the word as well, yet the expected message count is 1, so a hit from
    // this line would break the heading.
    std::string second = R"({"a":"bob","t":"acme again, hidden","d":2000,"n":true})" "\n";
    write_file(hub / "channels" / "general.jsonl", first + second);
    // The first line has 38 characters and a line feed, so its message is expected as
    // msg:#general/39.
    first_id = first.size();
    put_mission({{"id", 3}, {"title", "Acme mission"}, {"goal", "renew acme"}, {"status", "running"},
                 {"criteria", Json::array({{{"id", 1}, {"text", "acme signed"}}})}});
    // Workflows lie in the data folder, under a folder named like the hub's, and not inside the
    // hub itself.
    fs::path workflows = system::data_dir() / "workflows" / hub.filename();
    // The second step has both a prompt and a command. The expected listing goes straight from the
    // first step's command to this step's prompt, "echo acme tell acme".
    write_file(workflows / "2.json",
               Json({{"id", 2}, {"name", "Acme sync"}, {"created", 5},
                     {"steps", Json::array({{{"command", "echo acme"}}, {{"prompt", "tell acme"}, {"command", "x"}}})}})
                   .dump());
    bot::Bot scout;
    scout.name = "scout";
    scout.role = "Watches acme news";
    ASSERT_TRUE(bot::serialize_bots(scout, hub / "bots" / bot::bot_file_name("scout")));
    // Two tasks with the word, told apart only by their project path. The second one must stay out
    // of the results until the approval level is "all".
    write_file(system::data_dir() / "scheduled.json",
               Json::array({{{"id", "ab12cd"}, {"kind", "remind"}, {"text", "acme follow-up"}, {"at", 300},
                             {"project", project.string()}},
                            {{"id", "ff00ff"}, {"kind", "remind"}, {"text", "acme other project"},
                             {"project", "/elsewhere"}}})
                   .dump());
    write_file(system::data_dir() / "calendar.json",
               Json({{"events", Json::array({{{"id", "ev1"}, {"title", "Acme review"}, {"note", "bring acme deck"},
                                              {"start", 400}}})},
                     {"blocks", Json::array()}})
                   .dump());
    // Only the account holds "acme" itself. The contact and the deal name it by its id A1, so they
    // are found only if the search resolves that id to the account's name; that makes the expected
    // "crm 3".
    write_file(system::data_dir() / "crm.json",
               Json({{"accounts", Json::array({{{"id", "A1"}, {"name", "Acme Corp"}, {"updated", 1}}})},
                     {"contacts", Json::array({{{"id", "C1"}, {"name", "Ann"}, {"account", "A1"}, {"updated", 2}}})},
                     {"deals", Json::array({{{"id", "D1"}, {"title", "Renewal"}, {"stage", "lead"}, {"account", "A1"},
                                             {"updated", 3}}})}})
                   .dump());
    // The schema has to exist before the insert. The row is given no id of its own, and the tests
    // expect it as mail:1.
    auto db = mail::ensure_mail_schema(system::data_dir());
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->exec("INSERT INTO messages (account_id, folder, role, uid, subject, from_addr, date_ms, "
                         "attachments_json, body_text) VALUES ('a','INBOX','inbox',1,'Acme invoice','x@acme.test',"
                         "5000,'[]','pay the acme invoice')"));
    start();
  }

  // Splits the answer at line feeds, without an empty last entry: "a\nb" and "a\nb\n" both give
  // two lines. An empty answer gives an empty vector, so callers either assert the size first or
  // use at(), which throws instead of reading past the end.
  std::vector<std::string> lines(const Answer& a) {
    std::vector<std::string> out;
    std::string_view rest = a.text;
    while (!rest.empty()) {
      auto lf = rest.find('\n');
      // When no line feed is left, lf is npos and substr takes the whole rest; the check below
      // then ends the loop before npos + 1 could be used.
      out.emplace_back(rest.substr(0, lf));
      if (lf == std::string_view::npos) break;
      rest.remove_prefix(lf + 1);
    }
    return out;
  }

  // Reads the file anew at each call, so a check sees what was logged up to that moment.
  std::string log() { return bm::testing::read_text(system::data_dir() / "logs" / "brindlemor.log"); }

  // The part of a ticket reference before the hyphen and number. It is taken from the hub in
  // SetUp, so expected references are built from it and not written out.
  std::string prefix;
  // The reference number of the first message in the general channel, counted in bytes from the
  // start of its file.
  std::size_t first_id = 0;
};

TEST_F(SearchTool, FindsEveryKindHoldingTheWordBestFirst) {
  // The limit lies above the 15 expected hits, so none is cut off and a wrong count points to the
  // matching, not to the limit.
  Answer a = call("search", {{"query", "acme"}, {"limit", 50}});
  ASSERT_FALSE(a.error) << a.text;
  auto l = lines(a);
  ASSERT_GE(l.size(), 2u);
  EXPECT_EQ(l[0], "15 hit(s) for \"acme\" (issue 3, doc 2, message 1, mission 1, workflow 1, task 1, event 1, crm 3, "
                  "mail 1, bot 1):");
  std::string all = a.text;
  // Each reference is looked up anywhere in the text, so this loop checks that the hits are
  // present and how they are worded; the order is checked separately below.
  for (const std::string& ref : std::vector<std::string>{prefix + "-12 issue \"Acme renewal\"", prefix + "-4 issue", "[[Roadmap]] doc",
                          "[[Escaped]] doc", fmt::format("msg:#general/{} message \"#general ada\": acme called", first_id),
                          std::string("mission:3 mission \"Acme mission\""), std::string("wf:2 workflow \"Acme sync\": echo acme tell acme"),
                          std::string("task:ab12cd task \"remind: acme follow-up\""),
                          std::string("event:ev1 event \"Acme review\": bring acme deck"),
                          std::string("crm:A1 crm \"Acme Corp\""), std::string("crm:C1 crm \"Ann\": Acme Corp"),
                          std::string("crm:D1 crm \"Renewal\": Acme Corp lead"), std::string("mail:1 mail \"Acme invoice\""),
                          std::string("@scout bot \"@scout\": Watches acme news")})
    EXPECT_NE(all.find(ref), std::string::npos) << ref << "\n" << all;
  // The hidden message, the other project's task, the document without the word and
  // the broken issue file are not hits.
  for (const std::string& absent : std::vector<std::string>{"hidden", "ff00ff", "Notes", prefix + "-99"})
    EXPECT_EQ(all.find(absent), std::string::npos) << absent;
  EXPECT_NE(log().find("could not read " + (hub / "issues" / "99.json").string() + ": not valid JSON"),
            std::string::npos);
  // Ten occurrences count 5: the title hit (5 + 1) ranks above the body-only issue (5).
  EXPECT_LT(all.find(prefix + "-12 issue"), all.find(prefix + "-13 issue"));
  // A call without "kinds" is logged as "all", and the log gives the hits found and the hits shown
  // as separate numbers.
  EXPECT_NE(log().find("search \"acme\" kinds all: 15 hit(s), 15 shown"), std::string::npos);
}

TEST_F(SearchTool, EveryWordIsNeededAndAReferenceWordMatchesItsRecord) {
  // The two words lie in different fields of issue 12, "Acme" in the title and "login" in the
  // body. Issue 13 has only the first word and must drop out. Case does not matter for matching,
  // but the heading repeats the query as typed.
  Answer both = call("search", {{"query", "Acme Login"}});
  EXPECT_EQ(both, ok("1 hit(s) for \"Acme Login\" (issue 1):\n" + prefix +
                     "-12 issue \"Acme renewal\": call them about login"));
  // The ticket key is not in the record's text, but it is the record's reference.
  Answer key = call("search", {{"query", prefix + "-12 login"}, {"kinds", "issues"}});
  // The 3 covers "-12", so the comparison takes the whole reference whatever the length of the
  // prefix.
  EXPECT_EQ(lines(key).at(1).substr(0, prefix.size() + 3), prefix + "-12");
  // A reference alone is a full query too, and "ticket" is accepted as another word for the issue
  // kind.
  Answer alone = call("search", {{"query", prefix + "-12"}, {"kinds", "ticket"}});
  ASSERT_GE(lines(alone).size(), 2u);
  EXPECT_EQ(lines(alone)[1].substr(0, prefix.size() + 3), prefix + "-12");
  // Finding nothing is a normal answer and not an error result; "acme" alone would have given 15
  // hits.
  EXPECT_EQ(call("search", {{"query", "acme zebra"}}), ok("nothing holds \"acme zebra\""));
}

TEST_F(SearchTool, KindsAndLimitsAreReadAsDocumented) {
  // One string may name several kinds, with commas, spaces, capitals and plurals. "deals" selects
  // the whole crm kind, so the account and the contact count as well: 3 + 3 = 6.
  Answer sel = call("search", {{"query", "acme"}, {"kinds", "Issues, deals"}});
  EXPECT_EQ(lines(sel).at(0), "6 hit(s) for \"acme\" (issue 3, crm 3):");
  // A list works like the string. Three spellings of the same kind search it once, giving 2 hits
  // and not 6, and the number 5 is passed over without an error.
  Answer docs = call("search", {{"query", "acme"}, {"kinds", Json::array({"doc", "documents", "DOC", 5})}});
  EXPECT_EQ(lines(docs).at(0), "2 hit(s) for \"acme\" (doc 2):");
  EXPECT_EQ(lines(call("search", {{"query", "acme"}, {"kinds", "wf"}})).at(0), "1 hit(s) for \"acme\" (workflow 1):");
  EXPECT_EQ(lines(call("search", {{"query", "acme"}, {"kinds", "scheduled"}})).at(0), "1 hit(s) for \"acme\" (task 1):");
  // A word that names no kind is refused with the list of kinds, so a typing slip cannot pass for
  // an empty result.
  EXPECT_EQ(call("search", {{"query", "acme"}, {"kinds", "people"}}),
            err("kinds are issue, doc, message, mission, workflow, task, event, crm, mail, bot."));
  // Line counts include the heading. A limit of 0 still gives one hit, so 2 lines; the text "3" is
  // read as a number and gives 4.
  EXPECT_EQ(lines(call("search", {{"query", "acme"}, {"limit", 0}})).size(), 2u);
  EXPECT_EQ(lines(call("search", {{"query", "acme"}, {"limit", "3"}})).size(), 4u);
  // Values that cannot serve as a limit fall back to the default, which has room for all 15 hits:
  // 15 + 1 = 16 lines.
  for (Json bad : {Json("-3"), Json(2.5), Json("ten")})
    EXPECT_EQ(lines(call("search", {{"query", "acme"}, {"limit", bad}})).size(), 16u) << bad.dump();
  // A query of blanks counts as none. The next check shows the order: without a query the bad kind
  // is not even mentioned.
  EXPECT_EQ(call("search", {{"query", "   "}}), err("Missing argument \"query\"."));
  EXPECT_EQ(call("search", {{"kinds", "people"}}), err("Missing argument \"query\"."));
  // Compares the 31 characters up to and including the opening quote and leaves the rest of the
  // message open.
  EXPECT_EQ(call("search", {{"query", "acme"}, {"project", "nowhere-at-all"}}).text.substr(0, 31),
            "No Brindlemor project matches \"");
  // Naming all ten kinds comes to the same as naming none, and the log line below reads "kinds
  // all" here too.
  Answer explicit_all = call("search", {{"query", "zzz"}, {"kinds", "issue,doc,message,mission,workflow,task,event,crm,mail,bot"}});
  EXPECT_EQ(explicit_all, ok("nothing holds \"zzz\""));
  EXPECT_NE(log().find("search \"zzz\" kinds all: 0 hit(s), 0 shown"), std::string::npos);
}

TEST_F(SearchTool, CarefulTextIsDecodedAndNonAsciiWordsScoredOnLowerCase) {
  // The file has the capital É as UTF-8 bytes and the query the small é. Their bytes differ, so
  // lowering only ASCII letters would miss this document.
  write_file(hub / "docs" / "Cafe.md", "CAF\xC3\x89 opening");
  Answer escaped = call("search", {{"query", "caf\xC3\xA9"}, {"kinds", "doc"}});
  ASSERT_FALSE(escaped.error);
  EXPECT_NE(escaped.text.find("[[Cafe]] doc"), std::string::npos) << escaped.text;
  // Escaped.md holds the é only as an escape in its bytes: the sink judges its text as written.
  EXPECT_EQ(escaped.text.find("[[Escaped]]"), std::string::npos) << escaped.text;
  // The capital I with dot lowers to two characters, so its lower-case query finds it.
  write_file(hub / "docs" / "Izmir.md", "\xC4\xB0zmir office");
  Answer dotted = call("search", {{"query", "i\xCC\x87zmir"}, {"kinds", "doc"}});
  EXPECT_NE(dotted.text.find("[[Izmir]] doc"), std::string::npos) << dotted.text;
}

TEST_F(SearchTool, DocumentIdsTasksOfOtherProjectsAndListing) {
  // With an entry in the tree file the document is listed by its id, as doc:3f9a2c, where the
  // first test sees the same document as [[Roadmap]].
  write_file(hub / "docs" / ".tree.json", R"({"ids":{"Roadmap":"3f9a2c"},"other":1})");
  Answer a = call("search", {{"query", "plan"}});
  EXPECT_NE(a.text.find("doc:3f9a2c doc \"Roadmap\""), std::string::npos) << a.text;
  // A task of another project shows only at approval "all".
  server->close_input();
  EXPECT_EQ(server->wait(), 0);
  // The approval level reaches the server through its environment, so the running process has to
  // end before a new one can have it.
  extra_env = {{"BRINDLEMOR_APPROVAL", "all"}};
  start();
  Answer other = call("search", {{"query", "other project"}, {"kinds", "task"}});
  EXPECT_NE(other.text.find("task:ff00ff"), std::string::npos) << other.text;
  Json listed = request({{"jsonrpc", "2.0"}, {"id", 99}, {"method", "tools/list"}});
  // Becomes true only when the tool is listed and "query" is its sole required argument; a missing
  // tool leaves it false.
  bool found = false;
  for (const Json& tool : listed["result"]["tools"])
    if (tool["name"] == "search") found = tool["inputSchema"]["required"] == Json::array({"query"});
  EXPECT_TRUE(found);
}

// A long channel is read backwards in windows: every message is examined once, a
// line longer than a window is still found, and an escaped line is judged decoded.
TEST_F(SearchTool, LongChannelsAreReadWholeNewestFirst) {
  std::string file;
  std::vector<std::size_t> ids;
  for (int i = 0; i < 3000; ++i) {
    // Every line has the same length, 51 characters and a line feed, because the number is padded
    // and the dates stay at five digits. So ids[0] is 52 and ids[1234] is 1235 * 52 = 64220.
    file += fmt::format(R"({{"a":"u{}","t":"status line number {:05}","d":{}}})", i % 7, i, 10000 + i) + "\n";
    ids.push_back(file.size());
  }
  // One message of over 200,000 bytes, with the searched word behind the filler, where a reader
  // that looks only at the start of a line would not find it.
  file += R"({"a":"zed","t":")" + std::string(200000, 'q') + R"( needle","d":1})" + "\n";
  std::size_t huge_id = file.size();
  // In a raw string the escape stays as six characters in the file. The author comes last here, so
  // the reader cannot count on the order of the keys.
  file += R"({"t":"caf\u00e9 opening","d":2,"a":"eve"})" + std::string("\n");
  // Guards the setup: the short lines make 156,000 bytes and the long one over 200,000. A smaller
  // file might fit into too few windows to prove anything.
  ASSERT_GT(file.size(), 300000u);
  write_file(hub / "channels" / "ops.jsonl", file);

  // No text holds "ops"; the messages match through the name of their channel, so all 3000 + 2 of
  // them are hits. The heading counts the 200 listed, the log line below all 3002.
  Answer every = call("search", {{"query", "ops"}, {"kinds", "message"}, {"limit", 200}});
  ASSERT_FALSE(every.error) << every.text;
  EXPECT_EQ(lines(every).at(0), "200 hit(s) for \"ops\" (message 200):");
  // Newest first: the last status line leads (the two later lines have older dates).
  EXPECT_TRUE(lines(every).at(1).starts_with(fmt::format("msg:#ops/{} message \"#ops u{}\"", ids.back(), 2999 % 7)))
      << lines(every).at(1);
  EXPECT_NE(log().find("search \"ops\" kinds message: 3002 hit(s), 200 shown"), std::string::npos);

  // The padding makes the number unique: 01234 stands in one text only, and no date contains it.
  Answer one = call("search", {{"query", "number 01234"}, {"kinds", "message"}});
  EXPECT_TRUE(one.text.starts_with(fmt::format("1 hit(s) for \"number 01234\" (message 1):\nmsg:#ops/{} ", ids[1234])))
      << one.text;
  Answer needle = call("search", {{"query", "needle"}, {"kinds", "message"}});
  EXPECT_TRUE(needle.text.starts_with(fmt::format("1 hit(s) for \"needle\" (message 1):\nmsg:#ops/{} ", huge_id)))
      << needle.text.substr(0, 200);
  Answer escaped = call("search", {{"query", "caf\xC3\xA9"}, {"kinds", "message"}});
  EXPECT_NE(escaped.text.find("#ops eve"), std::string::npos) << escaped.text;
}

// Another project is searched only at approval "all"; the own project by name always.
TEST_F(SearchTool, AnotherProjectNeedsApprovalAll) {
  fs::path other = system::data_dir() / "repos" / "other";
  fs::create_directories(other);
  // The second project gets a complete hub of its own, so that a refusal can only come from the
  // approval level and not from a project that is not found.
  fs::path other_hub = hub::hub_folder_name(other, system::data_dir());
  ASSERT_TRUE(hub::create_hub_folder(other_hub, other));
  write_file(other_hub / "issues" / "1.json", Json({{"id", 1}, {"title", "Secret plan"}, {"updated", 1}}).dump());
  const Answer refused = err("Cross-project access via \"project\" requires approval level \"all\".");
  EXPECT_EQ(call("search", {{"query", "secret"}, {"project", other.string()}}), refused);
  // Naming the session's own project is no cross-project access. The kind is narrowed to issues
  // because a deal in the fixture is titled "Renewal" as well.
  EXPECT_EQ(lines(call("search", {{"query", "renewal"}, {"project", project.string()}, {"kinds", "issue"}})).at(0),
            "1 hit(s) for \"renewal\" (issue 1):");
  server->close_input();
  EXPECT_EQ(server->wait(), 0);
  extra_env = {{"BRINDLEMOR_APPROVAL", "all"}};
  start();
  Answer found = call("search", {{"query", "secret"}, {"project", other.string()}});
  EXPECT_TRUE(found.text.starts_with("1 hit(s) for \"secret\" (issue 1):\n")) << found.text;
  // Only the end of the reference is checked, since the ticket prefix of the other hub is not
  // worked out here.
  EXPECT_NE(found.text.find("-1 issue \"Secret plan\""), std::string::npos) << found.text;
}

// The server keeps the bytes of files it read, but never past a change on disk.
TEST_F(SearchTool, RepeatedSearchesSeeChangedAndRemovedFiles) {
  const Json issue = {{"id", 12}, {"title", "Acme renewal"}, {"body", "first words"}, {"updated", 100}};
  put_issue(issue);
  // This search makes the server read the file, so that the later ones would show stale text if it
  // trusted its kept bytes.
  EXPECT_NE(call("search", {{"query", "first words"}, {"kinds", "issue"}}).text.find(prefix + "-12"), std::string::npos);
  Json changed = issue;
  changed["body"] = "other text!";  // the same length as before
  put_issue(changed);
  // Size and "updated" are the same as before, which leaves the file time to show the change.
  // Moving it two seconds on keeps the test from depending on how finely the file system records
  // times.
  fs::last_write_time(hub / "issues" / "12.json", fs::last_write_time(hub / "issues" / "12.json") + std::chrono::seconds(2));
  EXPECT_EQ(call("search", {{"query", "first words"}, {"kinds", "issue"}}), ok("nothing holds \"first words\""));
  EXPECT_NE(call("search", {{"query", "other text"}, {"kinds", "issue"}}).text.find(prefix + "-12"), std::string::npos);
  fs::remove(hub / "issues" / "12.json");
  EXPECT_EQ(call("search", {{"query", "other text"}, {"kinds", "issue"}}), ok("nothing holds \"other text\""));
  put_mission({{"id", 3}, {"title", "Acme mission"}, {"goal", "fresh goal"}, {"status", "running"}});
  EXPECT_NE(call("search", {{"query", "fresh goal"}, {"kinds", "mission"}}).text.find("mission:3"), std::string::npos);
}


// More issues than one chunk of files read side by side, some changed between searches:
// every search lists exactly the issues that hold the words, in the same order, whether
// it reads the files or takes them from the cache.
TEST_F(SearchTool, ManyIssuesGiveTheSameHitsReadOrCached) {
  // Ids run from 100 to 2699, clear of the fixture's issues 4, 12 and 13, so none of those is
  // overwritten.
  constexpr int kMany = 2'600;
  std::vector<std::string> rare;
  for (int id = 100; id < 100 + kMany; ++id) {
    std::string body = id % 3 == 0 ? "the orchard gate" : "a plain day";
    // True for 507, 1007, 1507, 2007 and 2507, so the rare words have five hits.
    if (id % 500 == 7) body += ", quokka ledger broke";
    put_issue({{"id", id}, {"title", fmt::format("Issue {}", id)}, {"body", body}, {"updated", id}});
    if (id % 500 == 7) rare.push_back(fmt::format("{}-{} issue \"Issue {}\"", prefix, id, id));
  }
  const Json query = {{"query", "quokka ledger"}, {"kinds", "issue"}, {"limit", 100}};
  Answer cold = call("search", query);
  ASSERT_FALSE(cold.error) << cold.text;
  auto l = lines(cold);
  ASSERT_EQ(l.size(), rare.size() + 1) << cold.text;
  EXPECT_EQ(l[0], fmt::format("{} hit(s) for \"quokka ledger\" (issue {}):", rare.size(), rare.size()));
  std::vector<std::string> listed(l.begin() + 1, l.end());
  // Cuts each line before its first colon, leaving the reference and the title in the form kept in
  // rare.
  for (auto& line : listed) line = line.substr(0, line.find(':'));
  std::vector<std::string> sorted_listed = listed, sorted_rare = rare;
  std::sort(sorted_listed.begin(), sorted_listed.end());
  std::sort(sorted_rare.begin(), sorted_rare.end());
  EXPECT_EQ(sorted_listed, sorted_rare);
  // Whole answers are compared, so a different order on the second run fails as well, although the
  // check above sorted it away.
  EXPECT_EQ(call("search", query), cold);

  // The word is in every issue whose id divides by 3, from 102 to 2697. That is 866 issues, far
  // above the limit of 200.
  const Json common = {{"query", "orchard"}, {"kinds", "issue"}, {"limit", 200}};
  Answer first = call("search", common);
  ASSERT_FALSE(first.error) << first.text;
  // The walk keeps the first 200 candidates, highest number first.
  auto found = lines(first);
  ASSERT_EQ(found.size(), 201u) << first.text;
  EXPECT_EQ(found[0], "200 hit(s) for \"orchard\" (issue 200):");
  std::vector<std::string> highest, got;
  // Counts down from 2699 and keeps multiples of 3 until there are 200: from 2697 down to 2100.
  for (int id = 100 + kMany - 1; highest.size() < 200; --id)
    if (id % 3 == 0) highest.push_back(fmt::format("{}-{}", prefix, id));
  for (auto it = found.begin() + 1; it != found.end(); ++it) got.push_back(it->substr(0, it->find(' ')));
  // Both lists are sorted as text, so only the choice of issues is compared here and not their
  // rank.
  std::sort(highest.begin(), highest.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, highest);
  EXPECT_EQ(call("search", common), first);

  // One issue gains the words, one loses them: the next search sees both.
  put_issue({{"id", 101}, {"title", "Issue 101"}, {"body", "now a quokka ledger too"}, {"updated", 101}});
  put_issue({{"id", 1007}, {"title", "Issue 1007"}, {"body", "mended"}, {"updated", 1007}});
  Answer changed = call("search", query);
  std::string text = changed.text;
  EXPECT_NE(text.find(prefix + "-101 issue"), std::string::npos) << text;
  EXPECT_EQ(text.find(prefix + "-1007 issue"), std::string::npos) << text;
  // Five hits, one gained and one lost, are still five, plus the heading.
  EXPECT_EQ(lines(changed).size(), rare.size() + 1);
}

}  // namespace
}  // namespace bm::mcp::testing
