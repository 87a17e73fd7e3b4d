// The rules document and its delivery into the data folder and the agent tools'
// global rule files, in a home of the test's own.
#include "agent/agents_md.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

#include <filesystem>

#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/app_settings.h"
#include "system/posix.h"

namespace bm::agent {
namespace {
namespace fs = std::filesystem;

// Both markers must match the delivered text byte for byte, since the expected files below are put
// together from them.
const std::string kBegin = "<!-- brindlemor:begin (written by Brindlemor; edits inside are replaced) -->";
const std::string kEnd = "<!-- brindlemor:end -->";
const std::string kReady = "Reply only \"Ready.\" and wait for my request.";

// An unreadable file becomes a visible word, so a comparison fails with a readable message and no
// empty result is dereferenced.
std::string read(const fs::path& path) {
  auto text = system::posix::read_file(path);
  return text ? *text : std::string("<missing>");
}

// The search moves on by one character, so overlapping matches count: four line feeds in a row
// hold "\n\n\n" twice. For the checks that expect zero or one this is the stricter reading.
std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(AgentRules, TheDocumentHasItsNineSectionsAndTheUsersTailoring) {
  bm::testing::TempDir data;
  std::string plain = render_agent_rules(data.path());
  EXPECT_TRUE(plain.starts_with("# Brindlemor agent rules\n\n## Project Instructions\n\nProject instructions: Before "))
      << plain.substr(0, 200);
  EXPECT_TRUE(plain.ends_with("keep names, ticket numbers, paths, commands and numbers as they are, and add or drop "
                              "no fact. Use the text it returns.\n"));
  // Each search begins where the last heading ended, so the loop proves the order of the sections
  // as well as their presence.
  std::size_t at = 0;
  for (std::string_view heading : {"## Project Instructions\n\nProject instructions:", "\n\n## Memory\n\nMemory:",
                                   "\n\n## Commits\n\nCommits and missions:", "\n\n## Tailoring\n\nTailoring: ",
                                   "\n\n## Browser\n\nBrowser:", "\n\n## Mail\n\nMail:", "\n\n## Saved Info\n\nSaved info:",
                                   "\n\n## Engineering\n\nEngineering: (1)", "\n\n## Writing\n\nPolish:"}) {
    std::size_t found = plain.find(heading, at);
    ASSERT_NE(found, std::string::npos) << heading;
    at = found + heading.size();
  }
  // Together with the loop above this rules out a tenth section. A "### " heading would be counted
  // too, as it contains "## ".
  EXPECT_EQ(count_of(plain, "## "), 9u);
  EXPECT_EQ(count_of(plain, "\n\n\n"), 0u) << "the tailoring text is trimmed";
  EXPECT_NE(plain.find("values entered in the right sidebar's 'Info' tab (정보)"), std::string::npos);

  ASSERT_TRUE(system::set_tailoring(data.path(), "reply_length", "short"));
  std::string short_rules = render_agent_rules(data.path());
  EXPECT_NE(short_rules.find("without asking, and say so in one line; what no setting covers"), std::string::npos);
  EXPECT_NE(short_rules.find("every agent follows it. Reply length: short. Keep what you write to the user to the "
                             "fewest lines that hold the result.\n\n## Browser"),
            std::string::npos);
  // The 95 characters are the added sentences: a space, "Reply length: short." with 20, another
  // space and the 73 of "Keep what ... the result.". An equal sum shows that the setting added
  // nothing elsewhere; a change to that wording needs a new number here.
  EXPECT_EQ(short_rules.size(), plain.size() + 95);
}

// The closing "Ready." line appears when there are rules but no request, so the agent has
// something to reply to. With a request it is left out, and without rules the request goes through
// unchanged.
TEST(AgentRules, ReadyPromptJoinsRequestAndRules) {
  EXPECT_EQ(ready_prompt("req", ""), "req");
  EXPECT_EQ(ready_prompt("", "R"), "R.\n\n" + kReady);
  EXPECT_EQ(ready_prompt("req", "R"), "req\n\nR");
  EXPECT_EQ(ready_prompt("", ""), "");
}

TEST(AgentRules, TheBlockReplacesTheMarkedPartOrIsAppended) {
  // The expected block has one line end before its end marker although the rules are passed in
  // with two, so trailing blank lines must be trimmed by the merge.
  std::string block = kBegin + "\nRULES\n" + kEnd;
  struct Case {
    std::string existing;
    std::string merged;
  };
  // The three "user line" rows end in no, one and two line feeds and must all give one blank line
  // before the block; otherwise the gap would depend on how the user's editor ends a file.
  const Case cases[] = {
      {"", block + "\n"},
      {"user line", "user line\n\n" + block + "\n"},
      {"user line\n", "user line\n\n" + block + "\n"},
      {"user line\n\n", "user line\n\n" + block + "\n"},
      // Text around a block stays byte for byte, the line end after the end marker too.
      {"before\n" + kBegin + "\nold\n" + kEnd + "\nafter\n", "before\n" + block + "\nafter\n"},
      // Two blocks become one, spanning the user text between them.
      {"a\n" + kBegin + "\n1\n" + kEnd + "\nmiddle\n" + kBegin + "\n2\n" + kEnd + "\nz", "a\n" + block + "\nz"},
      // A stray begin marker stays; a new block is appended.
      {"x\n" + kBegin + "\nno end\n", "x\n" + kBegin + "\nno end\n\n" + block + "\n"},
      // An end marker right inside the begin marker's text does not close it.
      {kEnd + kBegin, kEnd + kBegin + "\n\n" + block + "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_rules_block(c.existing, "RULES\n\n"), c.merged) << c.existing;
}

// A marker inside the rules would make the next merge cut at the wrong place. A whole comment
// holding a marker is dropped, as is a bare marker word, in any mix of upper and lower case, while
// an ordinary comment stays.
TEST(AgentRules, RulesTextCannotOpenOrCloseABlockItself) {
  std::string merged = merge_rules_block("", "keep <!-- note --> drop <!-- see BRINDLEMOR:END here --> and "
                                             "Brindlemor:Begin word; brindlemor:beginbrindlemor:begin!");
  // The double spaces are what stood on either side of the removed text; the merge does not close
  // the gap. Of the two joined markers at the end nothing but the "!" is left.
  EXPECT_EQ(merged, kBegin + "\nkeep <!-- note --> drop  and  word; !\n" + kEnd + "\n");
  // The one match for each marker is the block's own, so a later merge finds exactly one place to
  // begin and one to end.
  EXPECT_EQ(count_of(merged, "brindlemor:begin"), 1u);
  EXPECT_EQ(count_of(merged, "brindlemor:end"), 1u);
  // A comment opener without a closer stays as it is.
  EXPECT_EQ(merge_rules_block("", "a <!-- open to the end"), kBegin + "\na <!-- open to the end\n" + kEnd + "\n");
}

TEST(AgentRules, WritesOnlyWhatChangedAndRefusesLinks) {
  bm::testing::TempDir dir;
  fs::path file = dir.path() / "sub" / "AGENTS.md";
  // The folder "sub" does not exist yet, so this first write also has to create the parent
  // folders.
  EXPECT_TRUE(std::holds_alternative<Written>(write_if_changed(file, "one")));
  EXPECT_TRUE(std::holds_alternative<Unchanged>(write_if_changed(file, "one")));
  EXPECT_EQ(read(file), "one");
  // The link leads to the folder of the same file, so a write that followed it would turn "one"
  // into "two"; the last read of the file shows that it did not.
  fs::create_directory_symlink(dir.path() / "sub", dir.path() / "link");
  auto refused = write_if_changed(dir.path() / "link" / "AGENTS.md", "two");
  ASSERT_TRUE(std::holds_alternative<WriteFailed>(refused));
  EXPECT_EQ(std::get<WriteFailed>(refused).error, "refused symlink in path: " + (dir.path() / "link").string());
  EXPECT_EQ(read(file), "one");

  // 1048577 is 1024 * 1024 + 1, the smallest size over the limit, so a check that is off by one
  // would let it through.
  bm::testing::write_file(dir.path() / "big", std::string(1048577, 'x'));
  auto big = read_capped_file(dir.path() / "big");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), (dir.path() / "big").string() + " exceeds 1048576 bytes");
  auto folder = read_capped_file(dir.path() / "sub");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), (dir.path() / "sub").string() + " is not a regular file");
}

// A home of the test's own with the tools' folders, the data folder the default one.
class RulesDeliveryTest : public ::testing::Test {
 protected:
  // Members are built in the order written and destroyed in reverse: the folder must exist before
  // its path is resolved and used in HOME, and it outlives the environment entries that point into
  // it.
  bm::testing::TempDir root{"bm-rules"};
  // The resolved path is needed because the delivery refuses a symlink anywhere in a path, and a
  // system's temporary folder can itself lie behind one, as on macOS.
  fs::path home = fs::canonical(root.path());
  fs::path data = home / ".brindlemor";
  bm::testing::ScopedEnv home_env{"HOME", home.c_str()};
  // Null takes the place of a value here and below, so that settings in the shell running the
  // tests do not send the delivery to files outside this home.
  bm::testing::ScopedEnv data_env{"BRINDLEMOR_HOME", nullptr};
  bm::testing::ScopedEnv codex_env{"CODEX_HOME", nullptr};
  bm::testing::ScopedEnv tav_switch{"TAV_AGENTS_MD", nullptr};
  bm::testing::ScopedEnv tav_file{"TAV_GLOBAL_AGENTS_MD", nullptr};
  bm::testing::ScopedEnv tav_config{"TAV_CONFIG", nullptr};
  bm::testing::ScopedEnv xdg{"XDG_CONFIG_HOME", nullptr};
  // The tools' folders are made but no rule files, so a file found later was written by the test
  // or by the delivery.
  void SetUp() override {
    fs::create_directories(data);
    fs::create_directories(home / ".codex");
    fs::create_directories(home / ".gemini" / "config");
    fs::create_directories(home / ".config" / "tav");
  }
};

TEST_F(RulesDeliveryTest, EveryToolThatReadsAGlobalFileGetsTheBlockOnce) {
  // Codex starts with a rule of the user's, which must come out ahead of the block; tav starts
  // without a file, so its file is the block alone.
  bm::testing::write_file(home / ".codex" / "AGENTS.md", "my own rule");
  RulesDelivery delivered = deliver_agent_rules(data);
  EXPECT_TRUE(delivered.codex);
  EXPECT_TRUE(delivered.antigravity);
  EXPECT_TRUE(delivered.tav);
  const std::string& text = delivered.text;
  EXPECT_EQ(read(data / "agents" / "AGENTS.md"), text);
  // The rules end in a line feed and the merge trims it before adding its own, hence the text
  // without its last character. The copy in the data folder and the plugin's rule file have no
  // markers and hold the text whole.
  EXPECT_EQ(read(home / ".codex" / "AGENTS.md"), "my own rule\n\n" + kBegin + "\n" +
                                                     text.substr(0, text.size() - 1) + "\n" + kEnd + "\n");
  EXPECT_EQ(read(home / ".config" / "tav" / "AGENTS.md"), kBegin + "\n" + text.substr(0, text.size() - 1) + "\n" +
                                                               kEnd + "\n");
  fs::path plugin = home / ".gemini" / "config" / "plugins" / "brindlemor";
  EXPECT_EQ(read(plugin / "plugin.json"), "{\"name\":\"brindlemor\",\"description\":\"Brindlemor's agent rules\"}\n");
  EXPECT_EQ(read(plugin / "plugin.json").size(), 63u);
  EXPECT_EQ(read(plugin / "rules" / "AGENTS.md"), text);

  // The same rules again: nothing is rewritten, so watching tools see no change.
  struct stat before {};
  ::stat((home / ".codex" / "AGENTS.md").c_str(), &before);
  // The mark is taken after the first delivery, so the "(unchanged)" line can come from the second
  // one alone.
  bm::testing::LogSince log;
  RulesDelivery again = deliver_agent_rules(data);
  EXPECT_TRUE(again.codex && again.antigravity && again.tav);
  struct stat after {};
  ::stat((home / ".codex" / "AGENTS.md").c_str(), &after);
  // A file replaced by renaming a new one over it would get another inode. A rewrite in place
  // would keep the number, which is why the log line is checked as well.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_TRUE(log.has("rules: AGENTS.md (" + std::to_string(text.size()) + " bytes) delivered to codex via " +
                      (home / ".codex" / "AGENTS.md").string() + " (unchanged)"))
      << log.text();
}

// One tool failing must not stop the others: Codex and tav are refused for different reasons in
// the same delivery, and Antigravity still gets its rules. A false flag is what tells the caller
// to put the rules in the first message.
TEST_F(RulesDeliveryTest, AFileThatCannotTakeTheBlockLeavesItsToolToTheFirstMessage) {
  // Codex's home through a link, tav's file too long for the block.
  fs::remove_all(home / ".codex");
  fs::create_directories(home / "real-codex");
  fs::create_directory_symlink(home / "real-codex", home / ".codex");
  // 32000 characters are within the limit of 32768 but leave 768 for the block, less than the
  // rules need. The user's text must then stay whole, with no part of a block added.
  bm::testing::write_file(home / ".config" / "tav" / "AGENTS.md", std::string(32000, 'u'));
  bm::testing::LogSince log;
  RulesDelivery delivered = deliver_agent_rules(data);
  EXPECT_FALSE(delivered.codex);
  EXPECT_FALSE(delivered.tav);
  EXPECT_TRUE(delivered.antigravity);
  // Looked up by the real path, to show that nothing was written through the link.
  EXPECT_FALSE(fs::exists(home / "real-codex" / "AGENTS.md"));
  EXPECT_EQ(read(home / ".config" / "tav" / "AGENTS.md"), std::string(32000, 'u'));
  EXPECT_TRUE(log.has("refused symlink in path: " + (home / ".codex").string())) << log.text();
  EXPECT_TRUE(log.has("rules: TAV global AGENTS.md at " + (home / ".config" / "tav" / "AGENTS.md").string() +
                      " exceeds 32768 chars so Brindlemor's block would be truncated; falling back to first message"));

  // tav switched off, and a rule file that is not UTF-8.
  bm::testing::ScopedEnv off{"TAV_AGENTS_MD", " Off "};
  // fs::remove takes away the link itself and not the folder behind it, so a real folder can take
  // its place and the next refusal is due to the file's bytes.
  fs::remove(home / ".codex");
  fs::create_directories(home / ".codex");
  // The bytes ff and fe never occur in UTF-8. Such a file cannot be merged as text, so it has to
  // keep its two bytes.
  bm::testing::write_file(home / ".codex" / "AGENTS.md", "\xff\xfe");
  RulesDelivery later = deliver_agent_rules(data);
  EXPECT_FALSE(later.codex);
  EXPECT_FALSE(later.tav);
  EXPECT_EQ(read(home / ".codex" / "AGENTS.md"), "\xff\xfe");
}

// The global files belong to the user's one real setup, so a data folder other than the default
// gets its own copy of the rules and leaves them alone.
TEST_F(RulesDeliveryTest, AnIsolatedOrUnwritableDataFolderWritesNoGlobalFile) {
  fs::path other = home / "other-data";
  bm::testing::LogSince log;
  RulesDelivery isolated = deliver_agent_rules(other);
  EXPECT_FALSE(isolated.codex || isolated.antigravity || isolated.tav);
  EXPECT_EQ(read(other / "agents" / "AGENTS.md"), isolated.text);
  EXPECT_FALSE(fs::exists(home / ".codex" / "AGENTS.md"));
  EXPECT_TRUE(log.has("rules: isolated Brindlemor home; the engines' global rule files are left alone"));

  // A plain file in the folder's place makes the data folder's own copy fail. That copy comes
  // first: when it cannot be written, no tool's global file is touched either.
  bm::testing::write_file(data / "agents", "a file where the folder goes");
  RulesDelivery blocked = deliver_agent_rules(data);
  EXPECT_FALSE(blocked.codex || blocked.antigravity || blocked.tav);
  EXPECT_FALSE(fs::exists(home / ".codex" / "AGENTS.md"));
  EXPECT_TRUE(log.has("agents get the rules in their first message")) << log.text();

  // An explicit tav file whose folder exists.
  fs::remove(data / "agents");
  // The named file does not exist yet, but its folder does, and that is enough. The default tav
  // file must stay absent, or tav would have the rules in two places.
  bm::testing::ScopedEnv explicit_file{"TAV_GLOBAL_AGENTS_MD", (home / "tav.md").c_str()};
  EXPECT_TRUE(deliver_agent_rules(data).tav);
  EXPECT_TRUE(read(home / "tav.md").starts_with(kBegin + "\n# Brindlemor agent rules"));
  EXPECT_FALSE(fs::exists(home / ".config" / "tav" / "AGENTS.md"));
}

}  // namespace
}  // namespace bm::agent
