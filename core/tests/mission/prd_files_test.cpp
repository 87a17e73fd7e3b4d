/*
 * Exercises PRD documents in temporary project folders: Markdown files under `docs/prd`, and the
 * marked reference block that lists them in AGENTS.md and CLAUDE.md. The tests climb from text to
 * files: first finding mentions and parsing, rendering and composing the block, then editing a
 * rules file, then listing, creating, saving, deleting and referencing whole documents. The last
 * test covers the prompt for a planning session, which depends on where a document is already
 * referenced. Throughout, text outside the markers belongs to the user and has to survive the
 * edits.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "../git/git_fixture.h"
#include "mission/prd/prd_files.h"
#include "mission/prd/prd_session.h"
#include "support/app_log.h"
#include "support/temp_dir.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using git::testing::read_file;
using git::testing::write_file;

// Repeats the start marker and the English heading literally instead of asking the code under
// test, so a change of wording fails the tests.
constexpr std::string_view kHeading =
    "<!-- brindlemor:prd:start -->\n## PRD References\n\nWhen planning or building in this project, read and follow "
    "these PRD documents together with this file:\n";

// Expects `lines` to end in a line break so that the end marker starts its own line. Nothing
// follows the marker; callers add the final line break where a file has one.
std::string block(std::string_view lines) {
  return std::string(kHeading) + std::string(lines) + "<!-- brindlemor:prd:end -->";
}

// File times may use another epoch than the system clock, so the Unix seconds are converted with
// `from_sys`. Setting times explicitly makes the newest-first order independent of how fast the
// test writes.
void set_time(const fs::path& file, std::int64_t seconds) {
  fs::last_write_time(file, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{seconds}}));
}

// `root` plays the project folder. Paths passed to `write` and `text` are relative to it, while
// `prd` takes a slug: "a" becomes `docs/prd/a.md`.
class PrdFilesTest : public ::testing::Test {
 protected:
  fs::path folder() const { return root.path(); }
  fs::path prd(std::string_view slug) const { return root / "docs" / "prd" / (std::string(slug) + ".md"); }
  void write(std::string_view rel, std::string_view text) const { write_file(root / rel, text); }
  std::string text(std::string_view rel) const { return read_file(root / rel); }
  bm::testing::TempDir root;
};

TEST(PrdMentions, FindsWholeTokensOnly) {
  const std::string p = "docs/prd/a.md";
  // Brackets, backticks, spaces, line breaks and the ends of the text all bound a path, and dots
  // directly in front do not spoil it.
  for (std::string_view yes : {"see (docs/prd/a.md)", "`docs/prd/a.md`", "docs/prd/a.md", "x\ndocs/prd/a.md\n",
                               "..docs/prd/a.md here"})
    EXPECT_TRUE(mentions_path(yes, p)) << yes;
  // A character that could continue the path makes it a different one. This also applies to the
  // full stop of a sentence, so "read docs/prd/a.md." is no mention, and neither is the "./" form.
  for (std::string_view no : {"docs/prd/a.md.bak", "xdocs/prd/a.md", "read docs/prd/a.md.", "./docs/prd/a.md", ""})
    EXPECT_FALSE(mentions_path(no, p)) << no;
  // The first hit is part of a longer name, so the search has to go on to the second.
  EXPECT_TRUE(mentions_path("docs/prd/a.md.bak and docs/prd/a.md", p));
  // An empty path would be found in every text, hence the explicit no.
  EXPECT_FALSE(mentions_path("anything", ""));
}

TEST(PrdReferenceBlock, ParsesRendersAndComposes) {
  // Four list lines give two references: the web link is no PRD, and the second line for
  // `login.md` is a repeat whose title "Again" loses to the first. The last line shows that
  // indentation and padding are tolerated.
  RulesFileParts parts = parse_reference_block(
      "mine\n" + block("- [Login](docs/prd/login.md) (`docs/prd/login.md`)\n- [Web](https://x.y)\n"
                       "- [Again](docs/prd/login.md)\n  - [ Pay ]( docs/prd/pay.md )\n") +
      "\ntail\n");
  EXPECT_TRUE(parts.has_block);
  EXPECT_EQ(parts.before, "mine\n");
  EXPECT_EQ(parts.after, "\ntail\n");
  ASSERT_EQ(parts.references.size(), 2u);
  EXPECT_EQ(parts.references[0].title, "Login");
  EXPECT_EQ(parts.references[1].path, "docs/prd/pay.md");
  EXPECT_EQ(parts.references[1].title, "Pay");

  // A start marker without an end marker is treated as the user's text, so nothing after it can be
  // swallowed by a later rewrite.
  RulesFileParts broken = parse_reference_block("a\n<!-- brindlemor:prd:start -->\nb\n");
  EXPECT_FALSE(broken.has_block);
  EXPECT_EQ(broken.before, "a\n<!-- brindlemor:prd:start -->\nb\n");

  // Square brackets and line breaks would break the Markdown link, so each becomes one space: "A
  // [x]\nB" turns into "A  x  B" with double spaces. A blank title gives way to the path.
  EXPECT_EQ(render_reference_block("en", {{"docs/prd/a.md", "A [x]\nB"}, {"docs/prd/b.md", " "}}),
            block("- [A  x  B](docs/prd/a.md) (`docs/prd/a.md`)\n- [docs/prd/b.md](docs/prd/b.md) (`docs/prd/b.md`)\n"));
  EXPECT_NE(render_reference_block("ko", {}).find("## PRD 문서 참조\n\n이 프로젝트에서"), std::string::npos);

  const std::optional<std::string> b = "B";
  const std::optional<std::string> none;
  // The parts are joined by exactly one blank line, whatever line breaks they had at the seam. If
  // nothing follows, the text ends in a single line break; if `after` has text, its own ending is
  // kept. Three empty parts give an empty text, not a lone line break.
  EXPECT_EQ(compose_rules_text("x\n\n", b, "\n\ny"), "x\n\nB\n\ny");
  EXPECT_EQ(compose_rules_text("x", b, "  "), "x\n\nB\n");
  EXPECT_EQ(compose_rules_text("x\r\n", none, "y"), "x\n\ny");
  EXPECT_EQ(compose_rules_text("x", none, ""), "x\n");
  EXPECT_EQ(compose_rules_text("", b, "y"), "B\n\ny");
  EXPECT_EQ(compose_rules_text("\n", b, ""), "B\n");
  EXPECT_EQ(compose_rules_text("", none, "\ny"), "y");
  EXPECT_EQ(compose_rules_text(" ", none, ""), "");
}

TEST_F(PrdFilesTest, AddsAndRemovesReferencesKeepingTheUsersText) {
  // Neither rules file exists yet, so the new CLAUDE.md consists of the block alone.
  ASSERT_TRUE(update_rules_file_reference(folder(), InstructionFile::claude, "docs/prd/a.md", "A", true, "en"));
  EXPECT_EQ(text("CLAUDE.md"), block("- [A](docs/prd/a.md) (`docs/prd/a.md`)\n") + "\n");
  // Now CLAUDE.md exists, so the new AGENTS.md opens with a line pointing to it before its own
  // block.
  ASSERT_TRUE(update_rules_file_reference(folder(), InstructionFile::agents, "docs/prd/a.md", "A", true, "en"));
  EXPECT_EQ(text("AGENTS.md"), "Follow the instructions in CLAUDE.md. AI must not modify this file.\n\n" +
                                   block("- [A](docs/prd/a.md) (`docs/prd/a.md`)\n") + "\n");

  // The stored line lacks the path in backticks. Updating the title rewrites the entry in the
  // current form but keeps its place in the list.
  write("CLAUDE.md", "# Rules\n\n" + block("- [A](docs/prd/a.md)\n") + "\n\nMore rules\n");
  ASSERT_TRUE(update_rules_file_reference(folder(), InstructionFile::claude, "docs/prd/a.md", "A2", true, "en"));
  ASSERT_TRUE(update_rules_file_reference(folder(), InstructionFile::claude, "docs/prd/b.md", "B", true, "en"));
  EXPECT_EQ(text("CLAUDE.md"), "# Rules\n\n" +
                                   block("- [A2](docs/prd/a.md) (`docs/prd/a.md`)\n- [B](docs/prd/b.md) (`docs/prd/b.md`)\n") +
                                   "\n\nMore rules\n");
  // A removal goes by the path alone, so the title can be empty.
  ASSERT_TRUE(update_rules_file_reference(folder(), InstructionFile::claude, "docs/prd/a.md", "", false, "en"));
  ASSERT_TRUE(update_rules_file_reference(folder(), InstructionFile::claude, "docs/prd/b.md", "", false, "en"));
  // With the last reference the markers and heading disappear too, and the user's two parts are
  // joined by one blank line.
  EXPECT_EQ(text("CLAUDE.md"), "# Rules\n\nMore rules\n");

  // A PRD the user already names outside the block is left alone; so is an unlisted removal.
  write("CLAUDE.md", "Read docs/prd/a.md first\n");
  // Both calls report success although there is nothing to change; the comparison below shows that
  // the file stays as it was.
  ASSERT_TRUE(update_rules_file_reference(folder(), InstructionFile::claude, "docs/prd/a.md", "A", true, "en"));
  ASSERT_TRUE(update_rules_file_reference(folder(), InstructionFile::claude, "docs/prd/z.md", "Z", false, "en"));
  EXPECT_EQ(text("CLAUDE.md"), "Read docs/prd/a.md first\n");
}

// Which opening a new CLAUDE.md gets depends on what AGENTS.md already says.
TEST_F(PrdFilesTest, StartsAMissingClaudeMdFromAgentsMd) {
  write("AGENTS.md", "Use tabs.\n");
  ASSERT_TRUE(update_rules_file_reference(folder(), InstructionFile::claude, "docs/prd/a.md", "A", true, "en"));
  std::string claude = text("CLAUDE.md");
  EXPECT_TRUE(claude.starts_with("Follow the instructions in AGENTS.md.")) << claude;
  EXPECT_TRUE(claude.ends_with(block("- [A](docs/prd/a.md) (`docs/prd/a.md`)\n") + "\n"));

  // Removed so that the next call takes the path for a missing file again.
  fs::remove(root / "CLAUDE.md");
  // AGENTS.md already refers to CLAUDE.md, matched without regard to case. A pointer back would
  // send the reader round in a circle, so only the block is written.
  write("AGENTS.md", "See claude.md\n");
  ASSERT_TRUE(update_rules_file_reference(folder(), InstructionFile::claude, "docs/prd/a.md", "A", true, "en"));
  EXPECT_EQ(text("CLAUDE.md"), block("- [A](docs/prd/a.md) (`docs/prd/a.md`)\n") + "\n");
}

TEST_F(PrdFilesTest, ListsUsableFilesNewestFirst) {
  // A project without `docs/prd` has no PRDs, which is a result and not an error.
  EXPECT_EQ(list_folder_prds(folder())->size(), 0u);
  // Four entries that must not be listed: a wrong extension, an empty name, a folder named like a
  // file, and a name with two dots in a row. Only the last is logged, hence the single "skipped".
  write("docs/prd/notes.txt", "x");
  write("docs/prd/.md", "x");
  fs::create_directories(root / "docs" / "prd" / "x.md");
  write("docs/prd/Bad..name.md", "x");
  bm::testing::LogSince skipped;
  EXPECT_EQ(list_folder_prds(folder())->size(), 0u);
  EXPECT_EQ(skipped.count("skipped"), 1u) << skipped.text();
  EXPECT_TRUE(skipped.has("Bad..name.md: not a usable PRD file name"));

  write("docs/prd/b.md", "# Bee\n");
  write("docs/prd/a.md", "no heading\n");
  write("docs/prd/new.md", "# New one\n");
  // `a` and `b` get the same time so that the slug decides between them, while `new` is 100
  // seconds younger and comes first.
  set_time(prd("a"), 1'700'000'000);
  set_time(prd("b"), 1'700'000'000);
  set_time(prd("new"), 1'700'000'100);
  write("AGENTS.md", "see docs/prd/b.md\n");
  auto listed = list_folder_prds(folder());
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].slug, "new");
  EXPECT_EQ((*listed)[0].title, "New one");
  // Times are reported in milliseconds: 1'700'000'100 seconds times 1000.
  EXPECT_EQ((*listed)[0].updated, 1'700'000'100'000);
  EXPECT_EQ((*listed)[1].slug, "a");
  // Without a heading the slug serves as the title.
  EXPECT_EQ((*listed)[1].title, "a");
  EXPECT_EQ((*listed)[2].path, "docs/prd/b.md");
  EXPECT_EQ((*listed)[2].bytes, 6u);
  EXPECT_TRUE((*listed)[2].agents_md);
  EXPECT_FALSE((*listed)[2].claude_md);
  // Unlike a missing `docs/prd`, a missing project folder is an error.
  EXPECT_EQ(list_folder_prds(root / "gone").error(), "Project folder does not exist.");
}

TEST_F(PrdFilesTest, MergesTwoFoldersByTheNewerCopy) {
  bm::testing::TempDir other;
  write("docs/prd/both.md", "# Old\n");
  write_file(other / "docs/prd/both.md", "# New\n");
  write_file(other / "docs/prd/only.md", "# Only\n");
  // The copy in `other` is 100 seconds newer and wins, so the merged entry has the title "New". It
  // also stays ahead of `only`, which lies 50 seconds after the old copy.
  set_time(prd("both"), 1'700'000'000);
  set_time(other / "docs/prd/both.md", 1'700'000'100);
  set_time(other / "docs/prd/only.md", 1'700'000'050);
  auto merged = list_prd_documents({folder(), other.path()});
  ASSERT_TRUE(merged) << merged.error();
  ASSERT_EQ(merged->size(), 2u);
  EXPECT_EQ((*merged)[0].title, "New");
  EXPECT_EQ((*merged)[1].slug, "only");

  // A broken first folder only fails the listing when the second gives nothing.
  EXPECT_EQ(list_prd_documents({root / "gone", other.path()})->size(), 2u);
  bm::testing::TempDir empty;
  // The second folder is readable but empty, so the error of the first is the more useful answer
  // and is returned.
  EXPECT_EQ(list_prd_documents({root / "gone", empty.path()}).error(), "Project folder does not exist.");
  bm::testing::LogSince log;
  // A broken second folder never hides the documents of the first; it is only logged.
  EXPECT_EQ(list_prd_documents({folder(), root / "gone"})->size(), 1u);
  EXPECT_TRUE(log.has("skipped PRD folder")) << log.text();
}

TEST_F(PrdFilesTest, CreatesNumberedSlugsWithReferences) {
  // A blank title is refused before anything touches the disk, so not even the `docs` folder
  // appears.
  EXPECT_EQ(create_prd_document(folder(), {folder()}, "  ", "", {}, "en").error(), "Enter a PRD title.");
  EXPECT_FALSE(fs::exists(root / "docs"));

  bm::testing::LogSince log;
  auto first = create_prd_document(folder(), {folder()}, " Login ", "", {InstructionFile::agents}, "en");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->slug, "login");
  EXPECT_EQ(first->title, "Login");
  EXPECT_TRUE(first->content.starts_with("# Login\n\n## Background and Goal\n- State why"));
  EXPECT_TRUE(first->agents_md);
  EXPECT_FALSE(first->claude_md);
  auto second = create_prd_document(folder(), {folder()}, "Login", "", {}, "en");
  // Both `login` and `login-2` are taken by now, so the numbering goes on to 3.
  auto third = create_prd_document(folder(), {folder()}, "Login", "", {}, "en");
  EXPECT_EQ(second->slug, "login-2");
  EXPECT_EQ(third->slug, "login-3");
  // One line for each creation that met a taken slug, not one for each number tried; otherwise the
  // third document would add more.
  EXPECT_EQ(log.count("slug login is taken; trying numbered ones"), 2u);
  EXPECT_TRUE(log.has("created PRD docs/prd/login.md in"));

  // A slug taken only in the other PRD folder is skipped too.
  bm::testing::TempDir other;
  write_file(other / "docs/prd/pay.md", "x");
  EXPECT_EQ(create_prd_document(folder(), {folder(), other.path()}, "Pay", "", {}, "en")->slug, "pay-2");

  // CLAUDE.md is a symbolic link here and is refused, although its target name also lies under the
  // project folder. Writing through the link would create or change a file other than CLAUDE.md.
  fs::create_symlink(root / "elsewhere.md", root / "CLAUDE.md");
  EXPECT_EQ(create_prd_document(folder(), {folder()}, "Linked", "", {InstructionFile::claude}, "en").error(),
            "That path leaves the project folder.");
  // A reference that cannot be written must not leave the new PRD behind on its own.
  EXPECT_FALSE(fs::exists(prd("linked")));
}

TEST_F(PrdFilesTest, SavesAndRetitlesReferences) {
  // Saving works on existing documents only and does not create one by accident.
  EXPECT_EQ(save_prd_document(folder(), "ghost", "x", "en").error(), "PRD document not found.");
  EXPECT_FALSE(fs::exists(prd("ghost")));
  auto made = create_prd_document(folder(), {folder()}, "Login", "", {InstructionFile::agents, InstructionFile::claude},
                                   "en");
  ASSERT_TRUE(made) << made.error();
  // Drops the reference that creation had put there. Saving may retitle existing entries but must
  // not add one back, so this file has to stay unchanged while AGENTS.md gets the new title.
  write("CLAUDE.md", "Own rules only\n");
  auto saved = save_prd_document(folder(), "login", "# Sign in\nbody", "en");
  ASSERT_TRUE(saved) << saved.error();
  // The title comes from the first heading of the saved text; the slug and the file name stay
  // "login".
  EXPECT_EQ(saved->title, "Sign in");
  EXPECT_EQ(saved->content, "# Sign in\nbody");
  EXPECT_EQ(read_file(prd("login")), "# Sign in\nbody");
  EXPECT_NE(text("AGENTS.md").find("- [Sign in](docs/prd/login.md)"), std::string::npos) << text("AGENTS.md");
  EXPECT_EQ(text("CLAUDE.md"), "Own rules only\n");
}

TEST_F(PrdFilesTest, DeletesAndSwitchesReferences) {
  auto made = create_prd_document(folder(), {folder()}, "Login", "", {}, "en");
  ASSERT_TRUE(made);
  // The returned document tells where it is referenced after the change, so a caller need not read
  // it again.
  auto on = change_prd_reference(folder(), InstructionFile::claude, "login", true, "en");
  ASSERT_TRUE(on) << on.error();
  EXPECT_TRUE(on->claude_md);
  EXPECT_FALSE(on->agents_md);
  auto off = change_prd_reference(folder(), InstructionFile::claude, "login", false, "en");
  EXPECT_FALSE(off->claude_md);
  EXPECT_EQ(change_prd_reference(folder(), InstructionFile::agents, "ghost", true, "en").error(),
            "PRD document not found.");

  ASSERT_TRUE(change_prd_reference(folder(), InstructionFile::agents, "login", true, "en"));
  // The file vanishes behind the code's back. Deleting must still succeed, because the reference
  // in AGENTS.md would otherwise remain with nothing behind it.
  fs::remove(prd("login"));
  bm::testing::LogSince log;
  ASSERT_TRUE(delete_prd_document(folder(), "login", "en"));
  // The opening pointer line stands outside the markers, so it stays when the block goes.
  EXPECT_EQ(text("AGENTS.md"), "Follow the instructions in CLAUDE.md. AI must not modify this file.\n");
  EXPECT_TRUE(log.has("deleted PRD docs/prd/login.md from"));
  EXPECT_EQ(read_prd_document(folder(), "login").error(), "PRD document not found.");
  // The name is checked before the file is looked for, so a slug that climbs out of the folder
  // gets its own error instead of "not found".
  EXPECT_EQ(read_prd_document(folder(), "../x").error(), "Invalid PRD file name.");
}

TEST(PrdSession, PromptsInTheLanguageWithTheReferenceStep) {
  // The two flags at the end say whether AGENTS.md and CLAUDE.md reference the document, here
  // neither. The 8 is the byte count of "# Login\n".
  PrdDocument doc{"login", "Login", "docs/prd/login.md", "# Login\n", 0, 8, false, false};
  // An idea made of blanks adds no context line, and without chosen rules files step 4 asks the
  // user where to reference the document.
  EXPECT_EQ(prd_session_prompt("/p", doc, "  ", {}, "en"),
            "Let's plan and write the PRD document for the project at '/p'.\n"
            "Target PRD file: `docs/prd/login.md` (title: 'Login')\n"
            "\n"
            "How to proceed:\n"
            "1. Read the repository layout and `docs/prd/login.md` first so you do not ask what the codebase already "
            "answers.\n"
            "2. Refine the plan interactively with the user: ask at most 2-3 focused questions per turn, with a "
            "recommended default for each.\n"
            "3. Capture background and goal, user flow, concrete requirements, non-goals, edge cases, and testable "
            "acceptance criteria directly in `docs/prd/login.md`.\n"
            "4. Once the PRD settles, ask whether to reference `docs/prd/login.md` in AGENTS.md or CLAUDE.md while "
            "preserving all existing instructions.");
  // The idea is trimmed and gets its own line. With files chosen, step 4 no longer asks but names
  // them and the markers between which the entry belongs.
  std::string both = prd_session_prompt("/p", doc, " Accounts ", {InstructionFile::agents, InstructionFile::claude}, "en");
  EXPECT_NE(both.find("')\nInitial idea and context: Accounts\n\nHow"), std::string::npos) << both;
  EXPECT_TRUE(both.ends_with("keep all existing instructions in AGENTS.md, CLAUDE.md intact and ensure "
                             "`docs/prd/login.md` is listed between `<!-- brindlemor:prd:start -->` and "
                             "`<!-- brindlemor:prd:end -->`."))
      << both;
  EXPECT_TRUE(prd_session_prompt("/p", doc, "", {}, "ko").starts_with("'/p' 프로젝트의 PRD 문서를"));

  // The request receives no list of rules files, so it has to derive it from the document's flags.
  // With only this one set, the prompt names CLAUDE.md alone.
  doc.claude_md = true;
  bm::testing::TempDir data;
  PrdSessionRequest request = prd_session_request("/p", data / "hub" / "shop", "claude", "", doc, "");
  EXPECT_EQ(request.folder, "/p");
  EXPECT_TRUE(request.name.starts_with("Claude")) << request.name;
  EXPECT_TRUE(request.prompt.ends_with("keep all existing instructions in CLAUDE.md intact and ensure "
                                       "`docs/prd/login.md` is listed between `<!-- brindlemor:prd:start -->` and "
                                       "`<!-- brindlemor:prd:end -->`."));
  // The data folder is found two levels up, but only if the level between is called "hub";
  // elsewhere there is no answer rather than a wrong guess.
  EXPECT_EQ(data_folder_of_hub(data / "hub" / "shop"), data.path());
  EXPECT_EQ(data_folder_of_hub(data / "elsewhere" / "shop"), std::nullopt);
}

}  // namespace
}  // namespace bm::mission
