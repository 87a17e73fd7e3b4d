// A project's past conversations read from real Claude Code, Antigravity and Codex files in
// temporary configuration folders, and the list the sessions page shows of them.
#include "agent/past_conversations.h"

#include <cmath>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "../git/git_fixture.h"
#include "agent/transcript_lookup.h"
#include "agent_test_support.h"
#include "conversation_test_support.h"
#include "hub/issue_store.h"
#include "hub/mission_save.h"
#include "support/env.h"
#include "system/json_writer.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;
using testing::set_mtime;

// One record of a JSON Lines file: the dump has no line breaks of its own, so the added one ends
// the record.
std::string line(const Json& object) { return object.dump() + "\n"; }

// Holds a real repository as the project, a folder outside it, and one configuration folder for
// each of the three tools. Tests write the tools' own files there and read them back through the
// collector. The session fixture is a second base and supplies the data and tools folders and the
// file helpers.
class PastConversations : public ::testing::Test, protected testing::SessionsFixture {
 protected:
  // Both folders have to exist: a conversation whose working folder is gone is left out, which
  // would hide whether it was kept or refused for its place.
  PastConversations() {
    fs::create_directories(repo / "sub");
    fs::create_directories(outside.path() / "elsewhere");
    dirs = AgentConfigDirs{tools / "claude", tools / "codex", tools / "antigravity"};
  }

  // A Claude Code prompt line, and its transcript so the conversation counts.
  Json claude(const std::string& id, const std::string& folder, const std::string& display, double time) {
    // The transcript lies in a folder named after the working folder, so `folder` has to be the
    // same text in both places. A line made without this helper has no transcript and is dropped,
    // unless the test writes one itself.
    file(dirs.claude / "projects" / claude_project_folder_name(folder) / (id + ".jsonl"), "{}\n");
    return Json{{"sessionId", id}, {"project", folder}, {"display", display}, {"timestamp", time}};
  }
  // `extra` goes in front of the valid lines, so broken lines placed there also show that reading
  // goes on after them.
  void history(const fs::path& folder, const std::vector<Json>& lines, std::string_view extra = "") {
    std::string text(extra);
    for (const auto& l : lines) text += line(l);
    file(folder / "history.jsonl", text);
  }
  // A Codex rollout whose first line carries the meta, modified at `ms`.
  fs::path codex(const std::string& rel, const Json& meta, std::int64_t ms) {
    fs::path path = file(dirs.codex / "sessions" / rel, line(Json{{"type", "session_meta"}, {"payload", meta}}) +
                                                              line(Json{{"type", "event"}}));
    // The modification time is the conversation's date, and it has to be set after the write,
    // which would otherwise replace it.
    set_mtime(path, std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)));
    return path;
  }
  // Sorts by id so that no test depends on the order in which tools and folders are read.
  std::vector<PastConversation> collect() {
    auto found = collect_project_conversations(repo, dirs);
    std::ranges::sort(found, {}, &PastConversation::id);
    return found;
  }
  // The pointer leads into `list` and is valid only as long as that vector is unchanged. It is
  // null for an unknown id, so tests compare the ids before they dereference it.
  const PastConversation* find(const std::vector<PastConversation>& list, const std::string& id) {
    auto at = std::ranges::find(list, id, &PastConversation::id);
    return at == list.end() ? nullptr : &*at;
  }

  git::testing::Repo project{"project"};
  // Initialised from `project`, which therefore has to be declared first.
  fs::path repo = project.path();
  bm::testing::TempDir outside{"bm-outside"};
  AgentConfigDirs dirs;
};

TEST(PastConversationPieces, FirstLineTitles) {
  std::string korean;
  for (int i = 0; i < 300; ++i) korean += "가";
  // The title ends at the first line break, without the carriage return, and is trimmed, also of
  // the wide blank U+3000. It is cut by characters, not bytes: each of the 300 Korean syllables
  // takes 3 bytes in UTF-8, so 120 characters are 360 bytes and no syllable is split.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  fix the login\r\nand more\nlines", "fix the login"},
      {"", ""},
      {"one line", "one line"},
      {"\u3000wide blank\u3000", "wide blank"},
      {korean, korean.substr(0, 120 * 3)},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(first_line_title(in), out) << in;
}

TEST(PastConversationPieces, SafeIds) {
  // 128 characters is the longest id allowed. A leading dot is accepted as long as the id is not
  // `.` or `..` itself.
  for (std::string id : std::vector<std::string>{"abc-1.2_3", ".hidden", "A", std::string(128, 'a')}) EXPECT_TRUE(is_safe_conversation_id(id)) << id;
  // A leading dash is refused because such an id would read as an option on a command line, and a
  // slash because it would lead to another folder. Letters outside ASCII are refused too.
  for (std::string id : std::vector<std::string>{"", ".", "..", "-", "-x", "a/b", "a b", std::string(129, 'a'), "é"})
    EXPECT_FALSE(is_safe_conversation_id(id)) << id;
}

TEST(PastConversationPieces, NormalizedFolders) {
  bm::testing::TempDir dir{"bm-norm"};
  fs::create_directories(dir.path() / "real");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  // The temporary folder may itself lie behind a link, so the expected path is made canonical as
  // well.
  EXPECT_EQ(normalize_folder(dir.path() / "link"), fs::canonical(dir.path() / "real").string());
  // A folder that does not exist cannot be resolved. Its text is kept, without the slash at the
  // end; for the root that leaves nothing.
  EXPECT_EQ(normalize_folder("/no/such/folder/"), "/no/such/folder");
  EXPECT_EQ(normalize_folder("/"), "");
}

TEST(PastConversationPieces, HistoryLinesFold) {
  HistoryMap map;
  // The lines come out of time order on purpose. The folder is taken from the earliest (100,
  // `/b`), the date from the latest (300), and the title from the one line that is no slash
  // command.
  merge_history_line(map, "c", "/a", "/clear", 200);
  merge_history_line(map, "c", "/b", "fix the build\nplease", 100);
  merge_history_line(map, "c", "/c", "/compact", 300);
  merge_history_line(map, "only", "/a", "/review", 5);
  auto list = history_conversations(map, "claude");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (PastConversation{"c", "/b", "fix the build", "claude", 300})) << "earliest line's folder";
  EXPECT_EQ(list[1].title, "/review") << "a slash command is the title when nothing else was typed";
  // Values that do not fit are brought into range before the conversion, since converting a double
  // outside the range of the integer is undefined in C++. NaN becomes 0.
  EXPECT_EQ(whole_milliseconds(std::nan("")), 0);
  EXPECT_EQ(whole_milliseconds(1e30), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(whole_milliseconds(-1e30), std::numeric_limits<std::int64_t>::min());
}

TEST(PastConversationPieces, JsonlFilesFourLevelsDeep) {
  bm::testing::TempDir dir{"bm-jsonl"};
  auto put = [&](const std::string& rel) {
    fs::create_directories((dir.path() / rel).parent_path());
    testing::write_file(dir.path() / rel, "{}\n");
  };
  // `deep.jsonl` lies four folders down and is still found; one folder further is too deep. The
  // ending has to be in small letters, and a file named only `.jsonl` has no extension by the
  // rules of `std::filesystem`.
  for (std::string rel : {"a.jsonl", "2026/12/29/r.jsonl", "1/2/3/4/deep.jsonl", "1/2/3/4/5/too-deep.jsonl",
                          "CAPS.JSONL", ".jsonl", "x.json", "y.jsonl.bak"})
    put(rel);
  // Links are not followed, otherwise the same file would be listed twice.
  fs::create_symlink(dir.path() / "a.jsonl", dir.path() / "link.jsonl");
  std::vector<fs::path> files;
  collect_jsonl_files(dir.path(), 0, files);
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.lexically_relative(dir.path()).string());
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"1/2/3/4/deep.jsonl", "2026/12/29/r.jsonl", "a.jsonl"}));
}

TEST(PastConversationPieces, TicketsInPrompts) {
  using K = Ticket::Kind;
  // The number counts only in the wording of a prompt that hands over a ticket: `mission 12` has
  // to end there or go on with the project, so a comma after it refuses the match, while an
  // unclosed project name does not. `Issue #7` needs a quoted title behind it. In Korean the
  // particle after the number decides: `을(를)` matches and `는` does not. A number too large for 64
  // bits gives no ticket, not a cut one.
  const std::vector<std::pair<std::string, std::optional<Ticket>>> cases = {
      {"Take over mission 12 of the project 'Brindle'. Read the goal", Ticket{K::mission, "", 12}},
      {"Take over mission 12, please", std::nullopt},
      {"Take mission 3", Ticket{K::mission, "", 3}},
      {"Take over BRD-7 of the project 'x'", Ticket{K::issue_key, "BRD", 7}},
      {"Take over mission 12 of the project 'no close", Ticket{K::mission, "", 12}},
      {"Take over mission x", std::nullopt},
      {"Issue #7 \"Login fails\"", Ticket{K::issue_number, "", 7}},
      {"Issue #7 fails", std::nullopt},
      {"'Brindle' 프로젝트의 작업 12를 맡아 주세요", Ticket{K::mission, "", 12}},
      {"작업 5을(를) 이어서", Ticket{K::mission, "", 5}},
      {"'Brindle' 프로젝트의 BRD-9를 고쳐", Ticket{K::issue_key, "BRD", 9}},
      {"작업 5는 끝", std::nullopt},
      {"Brindlemor 프로젝트의 이슈 #41 \"로그인\"", Ticket{K::issue_number, "", 41}},
      {"Issue #99999999999999999999 \"big\"", std::nullopt},
      {"fix the login", std::nullopt},
  };
  for (const auto& [title, ticket] : cases) EXPECT_EQ(ticket_in_prompt(title), ticket) << title;

  EXPECT_EQ(split_leading_number("123abc"), (std::pair<std::int64_t, std::string_view>{123, "abc"}));
  // A sign is not a digit, so signed numbers are refused, and so is a number beyond the largest
  // 64-bit value, 9223372036854775807.
  for (std::string text : {"abc", "+12", "-12", "99999999999999999999"})
    EXPECT_EQ(split_leading_number(text), std::nullopt) << text;
}

TEST_F(PastConversations, ClaudeAntigravityAndCodexOfTheProjectOnly) {
  const std::string in = repo.string(), sub = (repo / "sub").string();
  const std::string away = (outside.path() / "elsewhere").string();
  // `c-new` has two lines: its title comes from the earlier one, cut to `second`, and its date
  // from the later one, 3000. The broken text in front must not stop the rest from being read.
  history(dirs.claude, {claude("c-new", sub, "second\nlines", 2000), Json{{"sessionId", "c-new"}, {"project", sub},
                                                                          {"display", "later"}, {"timestamp", 3000}},
                        claude("c-away", away, "not ours", 10),
                        // No transcript: the conversation is gone from Claude Code.
                        Json{{"sessionId", "c-gone"}, {"project", in}, {"display", "gone"}, {"timestamp", 1}},
                        Json{{"sessionId", "c-bare"}, {"project", in}}, Json{{"project", in}, {"display", "no id"}}},
          "not json\n{\"sessionId\": 5, \"project\": \"/x\"}\n");
  // `c-bare` was written without the helper, so it needs its transcript here to count. With no
  // prompt text and no time it is kept with an empty title and the date 0.
  file(dirs.claude / "projects" / claude_project_folder_name(in) / "c-bare.jsonl", "{}\n");
  // The same moment once in seconds and once in milliseconds: both have to come out as
  // 1700000000000. `../up` is refused as an id because it would lead out of a folder.
  history(dirs.antigravity,
          {Json{{"conversationId", "ag-s"}, {"workspace", in}, {"display", "seconds"}, {"timestamp", 1700000000}},
           Json{{"conversationId", "ag-ms"}, {"workspace", in}, {"display", "ms"}, {"timestamp", 1700000000000}},
           Json{{"conversationId", "../up"}, {"workspace", in}, {"display", "unsafe"}}});
  codex("2026/12/29/rollout-a.jsonl", Json{{"id", "cx-a"}, {"cwd", in}, {"source", "cli"}}, 5000);
  // A `subagent` of null does not make this the run of a subagent, so the conversation is kept.
  // The next one names a subagent and is left out.
  codex("rollout-b.jsonl", Json{{"id", "cx-b"}, {"cwd", sub}, {"source", Json{{"subagent", nullptr}}}}, 6000);
  codex("rollout-c.jsonl", Json{{"id", "cx-sub"}, {"cwd", in}, {"source", Json{{"subagent", "explorer"}}}}, 1);
  codex("rollout-d.jsonl", Json{{"id", "cx-away"}, {"cwd", away}}, 1);
  // From here on each rollout belongs to the project and fails for one reason only: a slash in the
  // id, an id of 129 characters, or a file five folders deep.
  codex("rollout-e.jsonl", Json{{"id", "a/b"}, {"cwd", in}}, 1);
  codex("rollout-f.jsonl", Json{{"id", std::string(129, 'x')}, {"cwd", in}}, 1);
  codex("1/2/3/4/5/rollout-g.jsonl", Json{{"id", "cx-deep"}, {"cwd", in}}, 1);
  history(dirs.codex, {Json{{"session_id", "cx-a"}, {"text", "first words"}},
                       Json{{"session_id", "cx-a"}, {"text", "second words"}},
                       Json{{"session_id", "cx-b"}, {"text", "b words"}}});
  // The last line for an id wins. For `cx-a` that is `Named twice`; for `cx-b` it is the empty
  // name, and neither the earlier name nor the prompt `b words` takes its place.
  file(dirs.codex / "session_index.jsonl",
       line(Json{{"id", "cx-a"}, {"thread_name", "Named once"}}) + line(Json{{"id", "cx-a"}, {"thread_name", "Named twice"}}) +
           line(Json{{"id", "cx-b"}, {"thread_name", "b name"}}) + line(Json{{"id", "cx-b"}, {"thread_name", ""}}));

  auto found = collect();
  std::vector<std::string> ids;
  for (const auto& c : found) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"ag-ms", "ag-s", "c-bare", "c-new", "cx-a", "cx-b"}));
  EXPECT_EQ(*find(found, "c-new"), (PastConversation{"c-new", sub, "second", "claude", 3000}));
  EXPECT_EQ(*find(found, "c-bare"), (PastConversation{"c-bare", in, "", "claude", 0}));
  EXPECT_EQ(find(found, "ag-s")->date, 1700000000000);
  EXPECT_EQ(find(found, "ag-ms")->date, 1700000000000);
  EXPECT_EQ(find(found, "ag-ms")->engine, "antigravity");
  EXPECT_EQ(*find(found, "cx-a"), (PastConversation{"cx-a", in, "Named twice", "codex", 5000}));
  EXPECT_EQ(find(found, "cx-b")->title, "") << "a later empty name leaves it untitled";
}

TEST_F(PastConversations, AnotherRepositoryInsideTheProjectIsNotTheProject) {
  // A nested repository of its own is not one of the project's worktrees.
  git::testing::git_ok(repo / "sub", {"init", "-q"});
  history(dirs.claude, {claude("nested", (repo / "sub").string(), "x", 1), claude("top", repo.string(), "y", 2)});
  auto found = collect();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, "top");
}

TEST_F(PastConversations, ADeletedWorkingFolderIsLeftOut) {
  fs::create_directories(repo / "gone");
  history(dirs.claude, {claude("c1", (repo / "gone").string(), "x", 1)});
  codex("r.jsonl", Json{{"id", "cx"}, {"cwd", (repo / "gone").string()}}, 1);
  // Removed after both files were written, so the transcript and the rollout are still there and
  // the missing folder is the only reason to leave them out.
  fs::remove_all(repo / "gone");
  EXPECT_TRUE(collect().empty());
}

// Adds a hub in which ticket 1 is linked to mission 12 and ticket 2 stands alone. With the prefix
// BRD, a prompt about mission 12 and one about BRD-1 lead to the same name, `BRD-1 Shown title`.
class PastConversationList : public PastConversations {
 protected:
  PastConversationList() {
    testing::write_file(hub / "ticket-prefix", "BRD\n");
    auto made = hub::create_issue(hub, "Login fails", "", "Me");  // issue 1
    EXPECT_TRUE(made.has_value());
    auto plain = hub::create_issue(hub, "  Plain issue  ", "", "Me");  // issue 2, no mission
    EXPECT_TRUE(plain.has_value());
    hub::Mission mission;
    mission.id = 12;
    mission.title = "Mission title";
    mission.status = "running";
    // The display title is preferred to `title`, and its blanks are trimmed before it is shown.
    mission.extra.set("displayTitle", Json("  Shown title "));
    auto saved = hub::save_mission(hub, mission);
    EXPECT_TRUE(saved.has_value()) << saved.error();
    // The link is kept on the issue, by the mission's number, so the issue created above is
    // written again with it.
    hub::Issue linked = *made;
    linked.mission = 12;
    EXPECT_TRUE(hub::write_issue(hub, linked).has_value());
  }
  ConversationList list(std::string_view search) {
    return list_past_conversations(data.path(), hub, repo, search, dirs);
  }
  fs::path hub = outside.path() / "hub";
};

TEST_F(PastConversationList, NamesByTicketSortsAndSearches) {
  const std::string in = repo.string();
  // Three titles lead to tickets of this hub: `m12` by mission, `i2` by issue number, `key1` by
  // ticket key. `ZZZ-1` has a foreign prefix, so that conversation keeps its own title. The two
  // ties share the time 200 and are ordered by id, though they are written the other way round.
  history(dirs.claude, {claude("m12", in, "Take over mission 12 of the project 'Brindle'.", 500),
                        claude("i2", in, "Issue #2 \"Plain issue\"", 400),
                        claude("foreign", in, "Take over ZZZ-1 of the project 'x'", 300),
                        claude("b-tie", in, "tie b", 200), claude("a-tie", in, "tie a", 200),
                        claude("key1", in, "Take over BRD-1 of the project 'x'.", 100)});
  codex("r.jsonl", Json{{"id", "cx"}, {"cwd", in}}, 50);

  testing::LogWatch watch;
  // A search of blanks only counts as no search.
  auto all = list("   ");
  EXPECT_EQ(all.total, 7u);
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& r : all.list) rows.emplace_back(r.id, r.title);
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{
                      {"m12", "BRD-1 Shown title"},
                      {"i2", "BRD-2 Plain issue"},
                      {"foreign", "Take over ZZZ-1 of the project 'x'"},
                      {"a-tie", "tie a"},
                      {"b-tie", "tie b"},
                      {"key1", "BRD-1 Shown title"},
                      {"cx", "Untitled"}}));
  EXPECT_TRUE(watch.has("7 past conversation(s) of hub, 3 named by their ticket, 7 shown"));

  // Case does not matter. The word appears only in the ticket's name, so it finds the two rows
  // that show that name, `m12` and `key1`.
  auto shown = list("SHOWN");
  EXPECT_EQ(shown.total, 2u) << "the ticket name is searched";
  auto own = list("take over mission");
  ASSERT_EQ(own.total, 1u) << "so is the conversation's own title";
  EXPECT_EQ(own.list[0].id, "m12");
  EXPECT_EQ(list("nothing like it").total, 0u);

  {
    bm::testing::ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
    // The replacement title follows the language set at the time of the call, and the same files
    // are read again for it.
    auto rows_ko = list("");
    EXPECT_EQ(rows_ko.list.back().title, "제목 없음");
  }

  Json wire = conversation_list_json(list("plain"));
  // A conversation without a session still carries the `session` key, as null. The folder is put
  // in through `Json` so that it is quoted and escaped like the real output.
  EXPECT_EQ(wire.dump(), fmt::format(R"({{"list":[{{"engine":"claude","id":"i2","directory":{},"title":"BRD-2 Plain issue","date":400,"session":null,"asleep":false}}],"total":1}})",
                                     Json(in).dump()));
}

TEST_F(PastConversationList, AtMostThreeHundredRowsAndSessionsMarked) {
  std::string text;
  // The loop number is also the time, so `c300` is the newest. The list stops at 300 rows and
  // drops the oldest, `c000`, while `total` still counts all 301.
  for (int i = 0; i < 301; ++i) {
    std::string id = fmt::format("c{:03}", i);
    file(dirs.claude / "projects" / claude_project_folder_name(repo.string()) / (id + ".jsonl"), "{}\n");
    text += line(Json{{"sessionId", id}, {"project", repo.string()}, {"display", "work"}, {"timestamp", i}});
  }
  file(dirs.claude / "history.jsonl", text);
  // A sleeping session holds the conversation named in `slept`; the older one under `conversation`
  // does not count.
  session("SleepyAAAA", Json{{"slept", "c300"}, {"conversation", "old"}});
  session("Awake", Json{{"slept", ""}, {"conversation", "c299"}});  // host not running: not held

  testing::LogWatch watch;
  auto all = list("");
  EXPECT_EQ(all.total, 301u);
  ASSERT_EQ(all.list.size(), 300u);
  EXPECT_EQ(all.list.front().id, "c300");
  EXPECT_EQ(all.list.front().session, "SleepyAAAA");
  EXPECT_TRUE(all.list.front().asleep);
  EXPECT_EQ(all.list[1].session, std::nullopt);
  EXPECT_EQ(all.list.back().id, "c001");
  EXPECT_TRUE(watch.has("301 past conversation(s) of hub, 0 named by their ticket, 300 shown"));
}

// A session holds a conversation when it sleeps on it or its host runs with it. `C` does neither,
// and the unreadable record of `D` is passed over without spoiling the others.
TEST_F(PastConversationList, SessionsHoldingConversations) {
  EXPECT_TRUE(sessions_by_conversation(data.path()).empty()) << "no sessions folder";
  session("A", Json{{"slept", "conv-1"}});
  session("B", Json{{"slept", "conv-2"}});
  session("C", Json{{"conversation", "conv-3"}});  // no host: ignored
  file(data / "sessions" / "D" / "meta.json", "{not json");
  auto held = sessions_by_conversation(data.path());
  EXPECT_EQ(held, (std::map<std::string, SessionRef>{{"conv-1", {"A", true}}, {"conv-2", {"B", true}}}));
  EXPECT_EQ(session_holding_conversation(data.path(), "conv-2").where, HeldConversation::Where::asleep);
  EXPECT_EQ(session_holding_conversation(data.path(), "conv-3").where, HeldConversation::Where::none);
}

}  // namespace
}  // namespace bm::agent
