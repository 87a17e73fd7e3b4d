/*
 * Checks how bots are stored as JSON files, one folder shared by all projects and one per hub, and
 * how they are found, changed and removed. A location made from a hub folder or a project key
 * names both folders, and the listing, saving and deleting calls take it. Whether a bot is shared
 * follows from the folder its file is in, not from the file's contents. Most tests write files
 * directly or through write_bot, then compare the listing, the error text, the file and the log.
 */
#include "bot/bot_folders.h"

#include <gtest/gtest.h>

#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::bot {
namespace {
namespace fs = std::filesystem;
using bm::testing::read_text;
using bm::testing::write_file;

// The further keys are pasted in before the closing brace, so they must start with a comma. The
// key order and the 1.0 must match what the encoder writes, because one test compares a saved file
// with this text exactly.
std::string bot_json(std::string_view name, std::string_view more = "") {
  return R"({"name":")" + std::string(name) + R"(","role":"r","engine":"claude","created":1.0)" + std::string(more) + "}";
}

// A star marks a shared bot, so one comparison checks the order, the spelling and the source
// folder.
std::vector<std::string> names(const std::vector<Bot>& bots) {
  std::vector<std::string> out;
  for (const auto& b : bots) out.push_back(b.name + (b.shared() ? "*" : ""));
  return out;
}

// A data folder with three hubs: alpha (the one under test), beta and gamma.
class BotFolders : public ::testing::Test {
 protected:
  // The result is dereferenced unchecked, so these two helpers are only for keys that are
  // accepted.
  BotsLocation alpha() { return *project_bots_location(root.path(), "alpha-0000000a"); }
  BotsLocation of(std::string_view key) { return *project_bots_location(root.path(), key); }
  void SetUp() override {
    for (auto key : {"alpha-0000000a", "beta-0000000b", "gamma-0000000c"})
      fs::create_directories(root / "hub" / key / "bots");
  }
  bm::testing::TempDir root;
};

// The length limit counts characters, not bytes: 32 Hangul syllables take 96 bytes in UTF-8 and
// are still valid, while 33 ASCII letters are not. Names such as con and COM1 are reserved devices
// on Windows in any case, so they cannot serve as file names there.
TEST(BotRecord, NamesAndTheFileRoundTrip) {
  for (auto good : {"reviewer", "a", "r2-d2_x", "\uac80\ud1a0\uc790"}) EXPECT_TRUE(is_valid_bot_name(good)) << good;
  std::string hangul32;
  for (int i = 0; i < 32; ++i) hangul32 += "\uac00";
  EXPECT_TRUE(is_valid_bot_name(hangul32));
  for (auto bad : {"", "con", "Lpt9", "COM1", "a b", "a.b", "a@b", "x/y"}) EXPECT_FALSE(is_valid_bot_name(bad)) << bad;
  EXPECT_FALSE(is_valid_bot_name(std::string(33, 'a')));

  // The unknown keys zeta, owner and alpha are deliberately out of alphabetical order, since the
  // encoded text must give them back in the order they were read.
  std::string text =
      R"({"name":"Rev","role":"reads","engine":"codex","created":12.5,"projects":["a"],"idle":-15,"muted":true,)"
      R"("watch":{"sources":["issues"]},"zeta":[1],"owner":"x","alpha":{"b":2}})";
  auto bot = parse_bot(text);
  ASSERT_TRUE(bot) << bot.error();
  EXPECT_EQ(bot->idle, -15);
  EXPECT_FALSE(bot->owner);  // kept among the further keys
  EXPECT_EQ(encode_bot(*bot), text);
  // Known keys are strict about their type: idle must be whole, created must be a number, and name
  // must be present.
  for (auto broken : {R"({"role":"r","engine":"claude","created":1})", R"({"name":"a","role":"r","engine":"claude","created":"x"})",
                      R"({"name":"a","role":"r","engine":"claude","created":1,"idle":1.5})", "[1]", "{",
                      // the watch's own keys hold their kinds of value too
                      R"({"name":"a","role":"r","engine":"claude","created":1,"watch":{"probe_every":-1}})",
                      R"({"name":"a","role":"r","engine":"claude","created":1,"watch":{"sources":"web"}})",
                      R"({"name":"a","role":"r","engine":"claude","created":1,"watch":[]})"})
    EXPECT_FALSE(parse_bot(broken)) << broken;
  auto missing = parse_bot(R"({"name":"a","role":"r","engine":"claude"})");
  ASSERT_FALSE(missing);
  // The error has to say where in the file the trouble is, even when a key is missing altogether.
  EXPECT_NE(missing.error().find("line 1"), std::string::npos) << missing.error();
}

TEST_F(BotFolders, LocationsOfAHubFolderAndOfAProjectKey) {
  // The shared folder is worked out from the hub path alone: two levels up from the hub, then
  // bots.
  BotsLocation in_hubs = hub_bots_location(root / "hub" / "alpha-0000000a");
  EXPECT_EQ(in_hubs.shared_bots, root / "bots");
  EXPECT_EQ(in_hubs.project_bots, root / "hub" / "alpha-0000000a" / "bots");
  EXPECT_EQ(in_hubs.hub, "alpha-0000000a");
  // A key becomes part of a path, so an empty one, one that starts with a dot or one with a slash
  // of either kind is refused.
  for (auto key : {"", ".x", "a/b", "a\\b"}) {
    auto refused = project_bots_location(root.path(), key);
    ASSERT_FALSE(refused) << key;
    EXPECT_EQ(refused.error(), "There is no such project.");
  }
  // This key is accepted although no such hub folder was made; the listing test uses it to see the
  // shared bots on their own.
  EXPECT_TRUE(project_bots_location(root.path(), "_all"));
}

// In alpha the project's Same hides the shared same, as case is ignored. An empty projects list
// removes nobody from both hubs, and except removes notbeta from beta only. With _all these limits
// do not apply, so all four shared bots appear.
TEST_F(BotFolders, ListingShadowsSharedBotsAndHonoursProjectsAndExcept) {
  write_file(alpha().project_bots / "same.json", bot_json("Same"));
  write_file(alpha().shared_bots / "same.json", bot_json("same"));
  write_file(alpha().shared_bots / "helper.json", bot_json("helper"));
  write_file(alpha().shared_bots / "nobody.json", bot_json("nobody", R"(,"projects":[])"));
  write_file(alpha().shared_bots / "notbeta.json", bot_json("notbeta", R"(,"except":["beta-0000000b"])"));
  write_file(alpha().project_bots / "Zed.json", bot_json("Zed", R"(,"everywhere":true)"));
  // None of these count as bot files: the ending must be lower-case .json, and names starting with
  // a dot are skipped.
  for (auto [file, text] : {std::pair{"upper.JSON", bot_json("upper")}, {".json", bot_json("dot")},
                            {".hidden.json", bot_json("hidden")}, {"notes.txt", bot_json("notes")}})
    write_file(alpha().project_bots / file, text);
  // Sorting ignores case; in plain byte order Same and Zed would come first.
  EXPECT_EQ(names(list_bots(alpha())), (std::vector<std::string>{"helper*", "notbeta*", "Same", "Zed"}));
  EXPECT_EQ(names(list_bots(of("beta-0000000b"))), (std::vector<std::string>{"helper*", "same*"}));
  EXPECT_EQ(names(list_bots(of("_all"))), (std::vector<std::string>{"helper*", "nobody*", "notbeta*", "same*"}));
  // The @ signs are removed from both ends, as well as the outer spaces.
  auto found = find_bot(alpha(), "  @@zED@ ");
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->everywhere) << "a file's own everywhere never counts";
  EXPECT_FALSE(find_bot(alpha(), "nobody"));
}

// Listing happens again and again, so the same error is logged once and not on each pass. The
// counts go from 1 to 2 when the error changes, and to 3 when the first error returns after a good
// read.
TEST_F(BotFolders, ABrokenFileIsLoggedOncePerError) {
  fs::path file = alpha().project_bots / "broken.json";
  write_file(file, "{");
  bm::testing::LogSince log;
  list_bots(alpha());
  list_bots(alpha());
  EXPECT_EQ(log.count("could not read " + file.string()), 1u) << log.text();
  write_file(file, R"({"name":1})");
  list_bots(alpha());
  EXPECT_EQ(log.count("could not read " + file.string()), 2u) << log.text();
  write_file(file, bot_json("broken"));
  EXPECT_EQ(names(list_bots(alpha())), std::vector<std::string>{"broken"});
  write_file(file, "{");
  list_bots(alpha());
  EXPECT_EQ(log.count("could not read " + file.string()), 3u) << "a file that parsed is forgotten";
}

TEST_F(BotFolders, SavingChecksInOrderAndKeepsNamesUnique) {
  struct Case {
    std::string_view name, role, agent, error;
  } refused[] = {
      {"con", "r", "claude", "A bot's name is 1 to 32 letters, digits, - or _, such as \"reviewer\"."},
      {"ok", "  ", "claude", "A bot needs a role: what it is for, in a sentence or two."},
      {"ok", "r", "Claude", "The agent must be one of: claude, codex, antigravity, grok, dadi, tav"},
      {"ok", "r", " claude", "The agent must be one of: claude, codex, antigravity, grok, dadi, tav"},
  };
  // One field is wrong in each row. Agent names are matched exactly, so neither a capital nor a
  // leading space is forgiven.
  for (const auto& c : refused) {
    auto saved = write_bot(alpha(), c.name, c.role, c.agent, false);
    ASSERT_FALSE(saved) << c.name;
    EXPECT_EQ(saved.error(), c.error);
  }
  // A refused save must leave nothing behind, not even a partly written file.
  EXPECT_TRUE(fs::is_empty(alpha().project_bots));

  // Both hubs hold the name, and gamma's file is written first, yet the message names beta, so the
  // order of writing does not decide.
  write_file(of("gamma-0000000c").project_bots / "dup.json", bot_json("dup"));
  write_file(of("beta-0000000b").project_bots / "dup.json", bot_json("dup"));
  auto taken = write_bot(alpha(), "Dup", "r", "claude", false);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "There is already a bot named Dup (beta-0000000b). Pick another name.");

  write_file(alpha().shared_bots / "common.json", bot_json("common", R"(,"projects":["alpha-0000000a"])"));
  // Without the shared flag this would be a new project bot hiding a shared one, so it is refused.
  // With the flag, below, it is a change to the shared bot itself and keeps its projects list.
  auto shadow = write_bot(alpha(), "common", "r", "claude", false);
  ASSERT_FALSE(shadow);
  EXPECT_EQ(shadow.error(), "There is already a bot named common (shared bots). Pick another name.");
  auto shared = write_bot(alpha(), "common", "new role", "codex", true);
  ASSERT_TRUE(shared) << shared.error();
  EXPECT_EQ(shared->projects, std::vector<std::string>{"alpha-0000000a"});
  EXPECT_TRUE(shared->shared());

  // The watcher named in a workflow takes up a name as well, @ sign and case aside. Seen from
  // another project, the message adds where the workflow is.
  fs::create_directories(root / "workflows" / "alpha-0000000a");
  write_file(root / "workflows" / "alpha-0000000a" / "3.json",
             R"({"id":3,"name":"Nightly","steps":[],"routine":{"kind":"manual"},"created":1,"trigger":{"sources":["issues"]},"watcher":"@nightly"})");
  auto trigger = write_bot(alpha(), "NIGHTLY", "r", "claude", false);
  ASSERT_FALSE(trigger);
  EXPECT_EQ(trigger.error(), "There is already a bot named NIGHTLY (workflow #3 trigger). Pick another name.");
  auto trigger_elsewhere = write_bot(of("beta-0000000b"), "nightly", "r", "claude", true);
  ASSERT_FALSE(trigger_elsewhere);
  EXPECT_EQ(trigger_elsewhere.error(),
            "There is already a bot named nightly (workflow #3 trigger in alpha-0000000a). Pick another name.");
}

TEST_F(BotFolders, SavingAgainKeepsTheRecordAndSharingMovesTheFile) {
  bm::testing::LogSince log;
  auto made = write_bot(alpha(), "  @Reviewer@ ", " reads the diff ", "claude", false);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->name, "Reviewer");
  EXPECT_EQ(made->role, "reads the diff");
  // The file name is in lower case while the record keeps the spelling Reviewer.
  fs::path own = alpha().project_bots / "reviewer.json";
  ASSERT_TRUE(fs::exists(own));
  EXPECT_TRUE(log.has("Reviewer made in alpha-0000000a: claude, role 14 chars")) << log.text();

  ASSERT_TRUE(set_bot_watch(alpha(), "reviewer", Json{{"sources", {"issues", "mail"}}}));
  EXPECT_TRUE(log.has("Reviewer in alpha-0000000a watches issues+mail")) << log.text();
  ASSERT_TRUE(set_bot_extra(alpha(), "reviewer", "note", Json("kept")));
  // Read before the changes, so the later checks can show that neither a rewrite nor the move
  // resets it.
  double created = find_bot(alpha(), "reviewer")->created;

  // Only role and engine are replaced; the watch, the extra note and the creation time carry over.
  // The log still says Reviewer, so the stored spelling outlives the lower-case name given here.
  auto changed = write_bot(alpha(), "reviewer", "reads more", "codex", false);
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(changed->created, created);
  EXPECT_EQ(changed->watch, (Json{{"sources", {"issues", "mail"}}}));
  EXPECT_EQ(*changed->extra.find("note"), Json("kept"));
  EXPECT_TRUE(log.has("Reviewer changed in alpha-0000000a: codex, role 10 chars")) << log.text();

  // Saving with the shared flag moves the bot: the project's file must go, or it would go on
  // hiding the shared one.
  auto moved = write_bot(alpha(), "reviewer", "reads more", "codex", true);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_FALSE(fs::exists(own));
  auto stored = parse_bot(read_text(alpha().shared_bots / "reviewer.json"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->created, created);
  EXPECT_FALSE(stored->everywhere) << "everywhere never reaches the file";
  EXPECT_EQ(*stored->extra.find("note"), Json("kept"));
  EXPECT_TRUE(log.has("Reviewer changed in all projects: codex, role 10 chars")) << log.text();

  // A name only the shared bots hold stays theirs until the shared bot goes.
  auto back = write_bot(alpha(), "reviewer", "r", "codex", false);
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error(), "There is already a bot named reviewer (shared bots). Pick another name.");
  // Deleting from alpha falls through to the shared bot, since the project no longer has its own,
  // and so removes it for every project.
  EXPECT_TRUE(delete_bot(alpha(), "@reviewer"));
  EXPECT_FALSE(fs::exists(alpha().shared_bots / "reviewer.json"));
  EXPECT_TRUE(log.has("Reviewer removed from all projects")) << log.text();
  EXPECT_FALSE(delete_bot(alpha(), "reviewer"));
  EXPECT_TRUE(log.has("remove of reviewer in alpha-0000000a ignored: no such bot")) << log.text();
}

// For a bot with idle minutes the sign is the switch: 15 becomes -15 and back, so the number of
// minutes is not lost while it is off.
TEST_F(BotFolders, ActingOnItsOwnFlipsIdleOrTheAutonomousFlag) {
  write_file(alpha().project_bots / "quiet.json", bot_json("quiet", R"(,"idle":15)"));
  write_file(alpha().project_bots / "plain.json", bot_json("plain"));
  bm::testing::LogSince log;
  auto off = set_bot_autonomous(alpha(), "quiet", false);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->idle, -15);
  EXPECT_TRUE(log.has("quiet acts only when named in alpha-0000000a")) << log.text();
  auto on = set_bot_autonomous(alpha(), "quiet", true);
  ASSERT_TRUE(on);
  EXPECT_EQ(on->idle, 15);
  EXPECT_TRUE(log.has("quiet works after 15 quiet minutes in alpha-0000000a")) << log.text();
  EXPECT_EQ(set_bot_autonomous(alpha(), "plain", false)->autonomous, false);
  // This checks that the optional is empty, not that it holds false: switching on removes the key,
  // so the file below is again exactly what it was at the start.
  EXPECT_FALSE(set_bot_autonomous(alpha(), "plain", true)->autonomous);
  EXPECT_EQ(read_text(alpha().project_bots / "plain.json"), bot_json("plain"));
  auto none = set_bot_autonomous(alpha(), "ghost", true);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "There is no such bot.");
}

// The three bots share a name apart from case, and all are returned: hiding applies within one
// project's listing, not here. The shared bot comes first and has no owner, then the hubs follow
// in key order although beta's file was written first.
TEST_F(BotFolders, EveryBotOfTheRootWithItsOwner) {
  for (auto key : {"alpha-0000000a", "beta-0000000b"})
    write_file(root / "hub" / key / "folder.json", std::string(R"({"path":")") + (root / key).string() + "\"}");
  write_file(of("beta-0000000b").project_bots / "x.json", bot_json("x"));
  write_file(alpha().project_bots / "x.json", bot_json("X"));
  write_file(alpha().shared_bots / "x.json", bot_json("x"));
  auto all = list_all_bots(root.path());
  ASSERT_EQ(all.size(), 3u);
  EXPECT_FALSE(all[0].owner);
  EXPECT_EQ(all[1].owner, "alpha-0000000a");
  EXPECT_EQ(all[2].owner, "beta-0000000b");
}

}  // namespace
}  // namespace bm::bot
