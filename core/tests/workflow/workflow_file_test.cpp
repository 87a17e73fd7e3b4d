/*
 * Pins down how a workflow record moves between JSON text, the Workflow struct and numbered files
 * in a folder. Small cases go through parse and render in memory; others go through
 * read_workflow_file and write_workflow_file in a temporary folder, where bytes, log lines and
 * leftovers can be checked as well. Typed keys land in struct fields and foreign keys in an
 * ordered extra list, so reading and writing back must lose nothing but spelling variants, nulls
 * and white space. The last tests cover the folder of a project key, steps held as parsed values,
 * and the entries of shared workflow files.
 */
#include "workflow/workflow_file.h"
#include "workflow/share_entries.h"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "fixture.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::workflow {
namespace {

using bm::testing::LogSince;
using bm::testing::read_existing;
using bm::testing::write_file;
using test::fixture;

// Runs read_workflow over text in memory and gives the workflow or the error text, so a malformed
// record can be tried without a file.
std::expected<Workflow, std::string> parse(std::string_view text) {
  return bm::testing::read_whole(text, read_workflow);
}

// Collects write_workflow's output as a string, to be compared byte for byte with expected text or
// with a file.
std::string render(const Workflow& workflow) { return test::written(workflow, write_workflow); }

TEST(WorkflowFile, FixturesRoundTripByteForByte) {
  // The id must equal the one inside the fixture: it picks the file name here and is compared with
  // the parsed id below. The -4 shows that negative ids are valid.
  struct {
    const char* name;
    std::int64_t id;
  } cases[] = {{"workflow_minimal.json", 3}, {"workflow_full.json", 12}, {"workflow_every.json", -4}};
  for (const auto& c : cases) {
    testing::TempDir dir;
    auto original = read_existing(fixture(c.name));
    // read_workflow_file finds its file by folder and id, so the fixture is first copied to the
    // path that its id maps to.
    write_file(workflow_file_path(dir.path(), c.id), original);

    auto workflow = read_workflow_file(dir.path(), c.id);
    ASSERT_TRUE(workflow) << c.name;
    EXPECT_EQ(workflow->id, c.id);
    // Writing takes a full path rather than an id, so the copy can sit beside the original under a
    // name that is not a number.
    auto out = dir / "written.json";
    ASSERT_TRUE(write_workflow_file(*workflow, out)) << c.name;
    // Bytes are compared, not structs: a change in key order, slash escaping or number format
    // would still parse to the same workflow but fails here.
    EXPECT_EQ(read_existing(out), original) << c.name;
  }
}

TEST(WorkflowFile, ReadsEveryTypedKeyAndKeepsForeignKeysInOrder) {
  auto workflow = parse(read_existing(fixture("workflow_full.json")));
  ASSERT_TRUE(workflow) << workflow.error();
  EXPECT_EQ(workflow->name, "Release / notes");
  ASSERT_EQ(workflow->steps.size(), 4u);
  EXPECT_EQ(workflow->steps[0].command, "make -C build/release test");
  EXPECT_EQ(workflow->steps[1].prompt, "Write the notes\n\t\"quoted\"");
  EXPECT_EQ(workflow->steps[1].goal_loop, true);
  EXPECT_EQ(workflow->steps[2].wait, false);
  // A kind that no check knows is still read. Reading accepts the record as it stands; kinds are
  // judged when a workflow is created or saved through the store.
  EXPECT_EQ(workflow->steps[3].kind, "paint");
  EXPECT_EQ(workflow->routine.weekdays, (std::vector<std::int64_t>{2, 4, 6}));
  EXPECT_EQ(workflow->routine.hour, 9);
  EXPECT_FALSE(workflow->routine.minutes);
  // The fraction .125 is one eighth, which a double holds exactly at this size, so the expected
  // value carries no rounding of its own.
  EXPECT_DOUBLE_EQ(workflow->created, 788000000.125);
  EXPECT_EQ(workflow->folder, "Ops/Daily");
  EXPECT_EQ(workflow->suggests, false);
  EXPECT_EQ(workflow->retries, true);
  EXPECT_TRUE(workflow->pin_time);

  // Extra must hold just the keys without a field, in file order, because the writer puts them out
  // again in that order.
  std::vector<std::string> keys;
  for (const auto& [key, value] : workflow->extra) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"trigger", "triggerPaused", "purpose", "ratio"}));
  EXPECT_EQ(*workflow->extra.find("purpose"), "릴리스 노트");
  // find gives a null pointer for a key that is not there, so it is asserted before being
  // dereferenced.
  ASSERT_TRUE(workflow->routine.extra.find("zone"));
  EXPECT_EQ(*workflow->routine.extra.find("zone"), "Asia/Seoul");
  // The top level also has a purpose key with another value: each level keeps its own foreign
  // keys, and they do not mix.
  EXPECT_EQ(*workflow->steps[0].extra.find("purpose"), "check");
}

// Reading is more lenient than writing: several spellings of a record are accepted, but one form
// comes out.
TEST(WorkflowFile, WritesTheCanonicalFormOfWhatItReads) {
  // The closing brace is left off so that a case can append more keys; a case that adds nothing
  // appends only "}".
  constexpr std::string_view head = R"({"id":1,"name":"a","steps":[],"routine":{"kind":"none"},"created":1.5)";
  // Repeated foreign keys show how extra is filled: from x:1, y:2, x:3 the second x overwrites the
  // value in the first slot, giving x:3, y:2. Own keys follow a fixed order instead, wherever they
  // stood in the input.
  struct {
    const char* what;
    std::string in;
    std::string out;
  } cases[] = {
      {"alias pinTime is written as pin_time", std::string(head) + R"(,"pinTime":true})",
       std::string(head) + R"(,"pin_time":true})"},
      {"pin_time false is left out", std::string(head) + R"(,"pin_time":false})", std::string(head) + "}"},
      {"null optional keys read as absent", std::string(head) + R"(,"folder":null,"suggests":null,"retries":null})",
       std::string(head) + "}"},
      {"whole created loses its fraction", R"({"id":1,"name":"a","steps":[],"routine":{"kind":"none"},"created":5.0})",
       R"({"id":1,"name":"a","steps":[],"routine":{"kind":"none"},"created":5})"},
      {"integer created reads as a float", R"({"id":1,"name":"a","steps":[],"routine":{"kind":"none"},"created":7})",
       R"({"id":1,"name":"a","steps":[],"routine":{"kind":"none"},"created":7})"},
      {"own keys go first, foreign keys after in read order",
       R"({"zeta":1,"created":1.5,"alpha":[true],"routine":{"x":0,"kind":"none"},"steps":[],"name":"a","id":1})",
       R"({"id":1,"name":"a","steps":[],"routine":{"kind":"none","x":0},"created":1.5,"zeta":1,"alpha":[true]})"},
      {"a repeated foreign key keeps its first place and its last value", std::string(head) + R"(,"x":1,"y":2,"x":3})",
       std::string(head) + R"(,"x":3,"y":2})"},
      {"slashes are escaped in keys and values",
       R"({"id":1,"name":"a/b","steps":[{"kind":"shell","command":"/bin/true","a/b":"/"}],"routine":{"kind":"none"},"created":1.5})",
       R"({"id":1,"name":"a\/b","steps":[{"kind":"shell","command":"\/bin\/true","a\/b":"\/"}],"routine":{"kind":"none"},"created":1.5})"},
      {"null step and routine options read as absent",
       R"({"id":1,"name":"a","steps":[{"kind":"bot","wait":null,"bot":null}],"routine":{"kind":"daily","hour":null,"weekdays":null},"created":1.5})",
       R"({"id":1,"name":"a","steps":[{"kind":"bot"}],"routine":{"kind":"daily"},"created":1.5})"},
      {"white space is dropped",
       "{ \"id\" : 1,\n  \"name\": \"a\",\n  \"steps\": [ ],\n  \"routine\": {\"kind\": \"none\"},\n  \"created\": "
       "1.5\n}\n",
       std::string(head) + "}"},
  };
  for (const auto& c : cases) {
    auto workflow = parse(c.in);
    ASSERT_TRUE(workflow) << c.what << ": " << workflow.error();
    // The comparison is exact, so the canonical text is part of the contract: a changed order or a
    // stray space fails, even where the JSON means the same.
    EXPECT_EQ(render(*workflow), c.out) << c.what;
  }
}

// A record with one bad part gives no workflow at all, never a partly filled one. Keys the format
// owns are strict here where foreign keys are lenient: a second name is refused, while a second
// foreign key just replaces the first.
TEST(WorkflowFile, RefusesMalformedRecordsWhole) {
  // Starts in the middle of an object and closes it, so a case supplies the opening brace and the
  // leading keys, ending in a comma.
  constexpr std::string_view tail = R"("steps":[],"routine":{"kind":"none"},"created":1.5})";
  // The id 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds, and must be
  // refused rather than wrapped or rounded. Null depends on the key: folder, suggests and retries
  // may be null, but pin_time, created and routine may not.
  struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"no routine", R"({"id":1,"name":"a","steps":[],"created":1.5})"},
      {"no created", R"({"id":1,"name":"a","steps":[],"routine":{"kind":"none"}})"},
      {"no id", std::string(R"({"name":"a",)") + std::string(tail)},
      {"no name", std::string(R"({"id":1,)") + std::string(tail)},
      {"no steps", R"({"id":1,"name":"a","routine":{"kind":"none"},"created":1.5})"},
      {"null pin_time", R"({"id":1,"name":"a","steps":[],"routine":{"kind":"none"},"created":1.5,"pin_time":null})"},
      {"null created", R"({"id":1,"name":"a","steps":[],"routine":{"kind":"none"},"created":null})"},
      {"float id", std::string(R"({"id":3.0,"name":"a",)") + std::string(tail)},
      {"id past 64 bits", std::string(R"({"id":9223372036854775808,"name":"a",)") + std::string(tail)},
      {"name given twice", std::string(R"({"id":1,"name":"a","name":"b",)") + std::string(tail)},
      {"pin_time under both spellings",
       R"({"id":1,"name":"a","steps":[],"routine":{"kind":"none"},"created":1.5,"pin_time":true,"pinTime":true})"},
      {"a step without kind",
       R"({"id":1,"name":"a","steps":[{"kind":"shell"},{"command":"x"}],"routine":{"kind":"none"},"created":1.5})"},
      {"a step kind given twice",
       R"({"id":1,"name":"a","steps":[{"kind":"shell","kind":"bot"}],"routine":{"kind":"none"},"created":1.5})"},
      {"a step that is not an object",
       R"({"id":1,"name":"a","steps":["shell"],"routine":{"kind":"none"},"created":1.5})"},
      {"wait of the wrong type",
       R"({"id":1,"name":"a","steps":[{"kind":"bot","wait":"yes"}],"routine":{"kind":"none"},"created":1.5})"},
      {"routine without kind", R"({"id":1,"name":"a","steps":[],"routine":{"hour":3},"created":1.5})"},
      {"routine hour with a fraction",
       R"({"id":1,"name":"a","steps":[],"routine":{"kind":"daily","hour":1.5},"created":1.5})"},
      {"weekdays holding text",
       R"({"id":1,"name":"a","steps":[],"routine":{"kind":"weekly","weekdays":["1"]},"created":1.5})"},
      {"routine that is null", R"({"id":1,"name":"a","steps":[],"routine":null,"created":1.5})"},
      {"not an object", R"([1,"a",[],{"kind":"none"},1.5])"},
      {"trailing text", std::string(R"({"id":1,"name":"a",)") + std::string(tail) + "x"},
      {"truncated", R"({"id":1,"name":"a","steps":[)"},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse(c.text)) << c.what;
}

TEST(WorkflowFile, UnreadableFilesGiveNothingAndOnlyParseFailuresAreLogged) {
  testing::TempDir dir;
  LogSince log;
  // Nothing has been written yet, so file 5 does not exist. That is an ordinary outcome and must
  // stay silent, unlike the parse failure below.
  EXPECT_FALSE(read_workflow_file(dir.path(), 5));
  EXPECT_EQ(log.text(), "") << "a missing file is not worth a log line";

  // Valid JSON that lacks routine and created. It is 30 bytes long, the number the log line must
  // report, so editing this text means changing the count there too.
  constexpr std::string_view broken = R"({"id":9,"name":"a","steps":[]})";
  write_file(workflow_file_path(dir.path(), 9), broken);
  EXPECT_FALSE(read_workflow_file(dir.path(), 9));
  auto logged = log.text();
  // The line names the file, the last part of the folder and the size, then the parser's error. A
  // count of one also guards against the same failure being logged twice.
  EXPECT_EQ(log.count("workflow: could not read 9.json in " + dir.path().filename().string() + " (30 bytes): "), 1u)
      << logged;
  EXPECT_NE(logged.find("routine"), std::string::npos) << "the error names what is missing: " << logged;
  EXPECT_EQ(read_existing(workflow_file_path(dir.path(), 9)), broken) << "reading never changes the file";
}

TEST(WorkflowFile, WritingCreatesFoldersAndReplacesLongerContent) {
  testing::TempDir dir;
  // Neither nested nor deeper exists yet, so the write has to create both levels.
  auto path = dir / "nested/deeper/4.json";
  auto workflow = parse(read_existing(fixture("workflow_minimal.json")));
  ASSERT_TRUE(workflow);
  ASSERT_TRUE(write_workflow_file(*workflow, path));
  EXPECT_EQ(read_existing(path), read_existing(fixture("workflow_minimal.json")));

  // The old content is far longer than the new record. Writing over it in place without cutting
  // the rest off would leave a tail of x's after the JSON.
  write_file(path, std::string(50000, 'x'));
  ASSERT_TRUE(write_workflow_file(*workflow, path));
  EXPECT_EQ(read_existing(path), read_existing(fixture("workflow_minimal.json")));
}

TEST(WorkflowFile, LargeRecordsPassThroughTheWriteBufferIntact) {
  Workflow workflow;
  workflow.id = 2;
  workflow.name = "big";
  workflow.routine.kind = "none";
  // The prompts run from 1000 to 1039 letters, over 40,000 bytes in all, so the record is much
  // larger than the other cases. Growing lengths and changing letters make a lost, repeated or
  // swapped piece visible, and the slash, written as two characters, falls at a different offset
  // each time.
  for (int i = 0; i < 40; ++i) {
    Step step;
    step.kind = "agent";
    step.prompt = std::string(1000 + i, static_cast<char>('a' + i % 26)) + "/" + std::to_string(i);
    workflow.steps.push_back(step);
  }
  testing::TempDir dir;
  ASSERT_TRUE(write_workflow_file(workflow, workflow_file_path(dir.path(), 2)));
  auto back = read_workflow_file(dir.path(), 2);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, workflow);
  // Writing to a file and writing to a string must agree byte for byte, however the output is
  // split on its way to disk.
  EXPECT_EQ(read_existing(workflow_file_path(dir.path(), 2)), render(workflow));
}

TEST(WorkflowFile, FailedWritesLeaveWhatWasThereAndSayTheWorkflowWasNotSaved) {
  // The error shown to the user depends on the language, so it is fixed before the English
  // sentence is compared.
  testing::ScopedEnv english("BRINDLEMOR_LANGUAGE", "en");
  testing::TempDir dir;
  Workflow workflow;
  workflow.name = "w";
  workflow.routine.kind = "none";

  // A regular file stands where the target's parent folder would have to be, so that folder cannot
  // be created and the write fails early.
  write_file(dir / "plain", "a file, not a folder");
  LogSince log;
  auto under_file = write_workflow_file(workflow, dir / "plain/1.json");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error(), "The workflow could not be saved.");
  // The log has the details that the user's sentence leaves out: the file name and its folder,
  // followed by the cause.
  EXPECT_EQ(log.count("workflow: could not save 1.json in plain: "), 1u) << log.text();
  EXPECT_EQ(read_existing(dir / "plain"), "a file, not a folder");

  // Here the parent is fine but the target is itself a folder, which a file cannot replace. This
  // reaches the later stage, when the new content is to take its final place.
  std::filesystem::create_directory(dir / "folder.json");
  EXPECT_FALSE(write_workflow_file(workflow, dir / "folder.json"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.json"));

  // A write goes to a temporary sibling first: the file it replaces is never cut short,
  // and no temporary file outlives a failure.
  std::size_t temps = 0;
  // A temporary file for folder.json would lie beside it, so the top level is enough to search.
  // Each match adds 1, as the bool converts to a number.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    temps += entry.path().filename().string().ends_with(".tmp");
  EXPECT_EQ(temps, 0u);
}

TEST(WorkflowFile, TheSaveFailureIsToldInKoreanToKoreanUsers) {
  testing::ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
  testing::TempDir dir;
  write_file(dir / "plain", "x");
  Workflow workflow;
  // The name stays empty and the write still gets as far as the file system: the writer does not
  // judge content.
  workflow.routine.kind = "none";
  auto saved = write_workflow_file(workflow, dir / "plain/1.json");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "workflow를 저장하지 못했습니다.");
}

TEST(WorkflowFile, ListingReadsTheNumberedFilesInAscendingOrder) {
  testing::TempDir dir;
  // Doubled braces are fmt's escape for literal ones; the three single pairs take the id, the name
  // and nothing else but values.
  auto wf = [](std::int64_t id, std::string_view name) {
    return fmt::format(R"({{"id":{},"name":"{}","steps":[],"routine":{{"kind":"none"}},"created":1}})", id, name);
  };
  // Sorted as text, 10.json would come before 2.json. The expected order -1, 2, 10 shows that
  // names are compared as numbers.
  write_file(dir / "10.json", wf(10, "ten"));
  write_file(dir / "2.json", wf(2, "two"));
  write_file(dir / "-1.json", wf(-1, "minus"));
  // A numbered file that does not parse is left out, and the rest of the listing goes on.
  write_file(dir / "3.json", "not a workflow");
  // This and the next file hold valid workflows, so only their names can keep them out: a letter
  // before the number, and an extension in capitals.
  write_file(dir / "x4.json", wf(4, "named"));
  write_file(dir / "5.JSON", wf(5, "upper"));
  std::filesystem::create_directories(dir / "runs" / "2");
  std::vector<std::string> names;
  for (const auto& workflow : list_workflows(dir.path())) names.push_back(workflow.name);
  EXPECT_EQ(names, (std::vector<std::string>{"minus", "two", "ten"}));
  // A folder that does not exist lists as empty rather than as an error.
  EXPECT_TRUE(list_workflows(dir / "missing").empty());
}

TEST(WorkflowFile, TheWorkflowFolderOfAProjectKey) {
  // The key becomes one path component under workflows. Empty keys, a leading dot and either kind
  // of slash are refused, as they could name another folder; a dot further in, as in a.b-0000000a,
  // is allowed.
  struct {
    std::string key;
    std::string folder;  // empty: refused
  } cases[] = {
      {"alpha-0000000a", "/d/workflows/alpha-0000000a"},
      {"a.b-0000000a", "/d/workflows/a.b-0000000a"},
      {"", ""},
      {".hidden", ""},
      {"..", ""},
      {"a/b", ""},
      {"a\\b", ""},
  };
  for (const auto& c : cases) {
    auto folder = workflows_dir_in("/d", c.key);
    if (c.folder.empty()) {
      EXPECT_EQ(folder, std::unexpected(std::string("There is no such project."))) << c.key;
    } else {
      // Comparing the expected with a plain path is false when it holds an error, so a wrong
      // refusal fails the case without a dereference.
      EXPECT_EQ(folder, std::filesystem::path(c.folder)) << c.key;
    }
  }
}

// A shared workflow's step inside a template payload, held as a parsed value.
TEST(WorkflowStepValue, ReadsTheNineKeysStrictlyAndKeepsTheOthers) {
  auto shell = read_step_value(Json::parse(R"({"kind":"shell"})"));
  ASSERT_TRUE(shell) << shell.error();
  // Equality with a step that has only its kind set proves that the other fields stay at their
  // defaults.
  EXPECT_EQ(*shell, Step{.kind = "shell"});

  // A null goalLoop counts as not given, and the unknown note is kept with its nested object
  // whole.
  auto kept = read_step_value(Json::parse(R"({"note":{"by":"author"},"kind":"agent","goalLoop":null,"wait":true})"));
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_FALSE(kept->goal_loop);
  EXPECT_EQ(kept->wait, true);
  ASSERT_NE(kept->extra.find("note"), nullptr);
  EXPECT_EQ(kept->extra.find("note")->dump(), R"({"by":"author"})");

  // Nothing is converted: the text "true" is no bool and 7 is no command. The array form that
  // shared workflows and bots accept is not accepted for a step.
  for (auto [text, error] : {std::pair{R"({"kind":"agent","goalLoop":"true"})", "invalid type"},
                             {R"({"command":"make"})", "missing field `kind`"},
                             {R"({"kind":"shell","command":7})", "invalid type"},
                             {R"(["shell"])", "invalid type"},
                             {R"("shell")", "invalid type"}}) {
    auto refused = read_step_value(Json::parse(text));
    ASSERT_FALSE(refused) << text;
    EXPECT_NE(refused.error().find(error), std::string::npos) << refused.error();
  }
}

// The entries of a shared workflow file keep only what recreates the workflow and its
// bots; a step inside keeps its own foreign keys.
TEST(ShareEntries, WorkflowAndBotsReadInBothFormsAndDropTheirOtherKeys) {
  auto workflow = [](std::string_view text) {
    system::JsonReader r(text);
    auto read = read_share_workflow(r);
    if (read) {
      // The reader stops after one value, so text behind it has to be looked for separately and
      // turned into a failure of the same type.
      auto end = r.expect_end();
      if (!end) return decltype(read)(std::unexpected(end.error()));
    }
    return read;
  };
  auto bots = [](std::string_view text) {
    system::JsonReader r(text);
    return read_share_bots(r);
  };

  // The name alone is enough; steps and routine fall back to their defaults.
  auto only = workflow(R"({"name":"Nightly"})");
  ASSERT_TRUE(only) << only.error();
  EXPECT_EQ(*only, (ShareWorkflow{.name = "Nightly"}));
  // A null routine reads as absent, and the unknown folder and trigger do not stop the read. The
  // step's own unknown key, later, survives.
  auto dropped = workflow(R"({"folder":"/x","name":"N","trigger":{"a":1},"routine":null,)"
                          R"("steps":[{"kind":"shell","command":"make","later":[1]}]})");
  ASSERT_TRUE(dropped) << dropped.error();
  EXPECT_EQ(dropped->routine, std::nullopt);
  ASSERT_EQ(dropped->steps.size(), 1u);
  EXPECT_EQ(dropped->steps[0].command, "make");
  EXPECT_EQ(dropped->steps[0].extra.find("later") != nullptr, true);
  // The array form goes by position: name, steps, routine. It may end early, as the one-item array
  // below does.
  auto placed = workflow(R"(["N",[],{"kind":"daily","hour":9}])");
  ASSERT_TRUE(placed) << placed.error();
  ASSERT_TRUE(placed->routine);
  EXPECT_EQ(placed->routine->kind, "daily");
  EXPECT_EQ(placed->routine->hour, 9);
  EXPECT_TRUE(workflow(R"(["N"])"));
  // In both forms the name is required. Null is allowed for routine but not for steps, and a
  // fourth array item is refused rather than ignored.
  for (const char* bad : {R"({"name":"N","routine":{"hour":9}})", R"({"steps":[]})", R"({"name":"N","name":"M"})",
                          R"({"name":"N","steps":null})", R"([])", R"(["N",[],null,4])", R"("N")", R"(null)"})
    EXPECT_FALSE(workflow(bad)) << bad;

  // One list may mix both forms. An entry without a third value gets claude; the last entry names
  // codex and keeps it.
  auto read = bots(R"([{"name":"rev","role":"Reviews","x":1},["tes","Tests"],["ops","Runs","codex"]])");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (std::vector<ShareBot>{{"rev", "Reviews", "claude"}, {"tes", "Tests", "claude"},
                                          {"ops", "Runs", "codex"}}));
  // One bad entry refuses the whole list: in the first case rev is complete, but b has no role.
  for (const char* bad : {R"([{"name":"rev","role":"R"},{"name":"b"}])", R"([{"name":"a","name":"b","role":"R"}])",
                          R"([["a"]])", R"([["a","R","claude",1]])", R"([7])", R"({"name":"a","role":"R"})", R"(null)"}) {
    auto refused = bots(bad);
    EXPECT_FALSE(refused) << bad;
  }
  auto missing = bots(R"([{"name":"rev"}])");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing field `role`"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace bm::workflow
