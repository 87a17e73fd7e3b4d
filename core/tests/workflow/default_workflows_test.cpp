/*
 * Checks how a project folder gets its default workflow: the labels for each language, the record
 * in defaults.json, and the pass that ties them together. The tests run ensure_essence_default
 * repeatedly on one folder and read back the workflows listed there and, in places, the raw
 * record. Its result holds one entry where the tests see it make or update the workflow, and is
 * empty where there was nothing to do. The state lives on disk, so the later checks of a test
 * build on what its earlier passes left.
 */
#include "workflow/default_workflows.h"

#include <gtest/gtest.h>
#include <optional>

#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/posix.h"
#include "workflow/workflow_store.h"

namespace bm::workflow {
namespace {
namespace fs = std::filesystem;

// The placeholder keeps a record that could not be read apart from one that is there but empty.
std::string record_text(const fs::path& dir) { return system::posix::read_file(dir / "defaults.json").value_or("<none>"); }

TEST(DefaultLabels, RowsByNormalisedLanguageAndEnglishOtherwise) {
  struct Case {
    const char* language;
    const char* code;
    const char* essence;
    const char* folder;
  } cases[] = {
      {"ko", "ko", "프로젝트 본질 강화 개발", "제품 개선"},
      {"pt_BR.UTF-8", "pt-BR", "Fortalecer a essência do projeto", "Melhoria do produto"},
      {"xx", "en", "Strengthen project essence", "Product Improvement"},
      {"en-GB", "en-GB", "Strengthen project essence", "Product Improvement"},
  };
  // The lookup normalises before it matches: pt_BR.UTF-8 loses its encoding and swaps the
  // underscore for a dash to give pt-BR. An unknown language such as xx falls back to the row
  // whose code is en.
  for (const Case& c : cases) {
    const DefaultLabels& row = default_labels(c.language);
    EXPECT_EQ(row.code, c.code) << c.language;
    EXPECT_EQ(row.essence_name, c.essence) << c.language;
    EXPECT_EQ(row.essence_folder, c.folder) << c.language;
  }
  // British English shares its names with the en row, so only the spelling inside the prompt shows
  // that it has a row of its own.
  EXPECT_NE(default_labels("en-GB").essence_prompt.find("maximise"), std::string_view::npos);
  EXPECT_NE(default_labels("en").essence_prompt.find("maximize"), std::string_view::npos);
}

TEST(DefaultsRecord, ReadsArraysOfTextsAndNamesWhereAFaultyOneBreaks) {
  testing::TempDir dir;
  // No file has been written yet: a missing record is an empty list and not an error.
  auto empty = load_defaults_record(dir.path());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  testing::write_file(dir / "defaults.json", "[\"a\",\"b\"]\n");
  EXPECT_EQ(load_defaults_record(dir.path()), (std::vector<std::string>{"a", "b"}));
  // The three texts fail for different reasons: something after the closing bracket, an element
  // that is not a text, and an object in place of the array. The line end after the array above is
  // accepted.
  for (const char* bad : {"[\"a\"]x", "[1]", "{}"}) {
    testing::write_file(dir / "defaults.json", bad);
    testing::LogSince log;
    EXPECT_FALSE(load_defaults_record(dir.path())) << bad;
    EXPECT_TRUE(log.has("could not parse defaults.json in " + dir.path().string() + ": ")) << bad << log.text();
  }
  // The folder deeper does not exist yet, so saving has to create it. The record is written
  // compactly, without a line end and with Korean as plain UTF-8.
  ASSERT_TRUE(save_defaults_record(dir / "deeper", {"Tidy to do board", "프로젝트 본질 강화 개발"}));
  EXPECT_EQ(record_text(dir / "deeper"), "[\"Tidy to do board\",\"프로젝트 본질 강화 개발\"]");
}

class EssenceDefault : public ::testing::Test {
 protected:
  testing::TempDir data;
  // Declared after data because members are initialised in the order of declaration and this path
  // is built from data.
  fs::path dir = data / "workflows" / "shop-0011aabb";
};

TEST_F(EssenceDefault, MadeOnceInTheLanguageOfTheTimeAndKeptAcrossASwitch) {
  auto made = ensure_essence_default(dir, "ko");
  ASSERT_TRUE(made) << made.error();
  ASSERT_EQ(made->size(), 1u);
  auto all = list_workflows(dir);
  ASSERT_EQ(all.size(), 1u);
  // This refers into all, so it must not be used once the loop below assigns all again.
  const Workflow& w = all[0];
  EXPECT_EQ(w.name, "프로젝트 본질 강화 개발");
  EXPECT_EQ(w.folder, "제품 개선");
  EXPECT_EQ(w.routine.kind, "daily");
  EXPECT_EQ(w.routine.hour, 9);
  EXPECT_EQ(w.routine.minute, 0);
  EXPECT_EQ(w.retries, false);
  ASSERT_EQ(w.steps.size(), 1u);
  EXPECT_EQ(w.steps[0].kind, "agent");
  EXPECT_EQ(w.steps[0].engine, "claude");
  EXPECT_EQ(w.steps[0].prompt, std::string(default_labels("ko").essence_prompt));
  EXPECT_FALSE(w.steps[0].effort);
  // The record holds two marks, the name of the workflow made and one for its filing in a folder.
  EXPECT_EQ(record_text(dir), "[\"프로젝트 본질 강화 개발\",\"folder:essence\"]");

  // Later passes change nothing, in that language or after a switch: a file once
  // written keeps its name, folder and words, and none is made beside it.
  for (const char* language : {"ko", "en", "de", "ko"}) {
    SCOPED_TRACE(language);
    auto again = ensure_essence_default(dir, language);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->empty());
    all = list_workflows(dir);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name, "프로젝트 본질 강화 개발");
    EXPECT_EQ(all[0].folder, "제품 개선");
    EXPECT_EQ(all[0].steps[0].prompt, std::string(default_labels("ko").essence_prompt));
    EXPECT_EQ(record_text(dir), "[\"프로젝트 본질 강화 개발\",\"folder:essence\"]");
  }
  // A project that gets it after the switch gets it in the new language.
  const fs::path later = data / "workflows" / "later-0022ccdd";
  ASSERT_TRUE(ensure_essence_default(later, "en"));
  ASSERT_EQ(list_workflows(later).size(), 1u);
  EXPECT_EQ(list_workflows(later)[0].name, "Strengthen project essence");
  EXPECT_EQ(list_workflows(later)[0].folder, "Product Improvement");

  // The id comes from the last round of the loop. With the workflow gone, only what the folder
  // still records can tell the next pass that the default was made before.
  ASSERT_TRUE(delete_workflow(dir, all[0].id));
  auto after_delete = ensure_essence_default(dir, "ko");
  ASSERT_TRUE(after_delete);
  EXPECT_TRUE(after_delete->empty());
  EXPECT_TRUE(list_workflows(dir).empty()) << "the user deleted it; it is not made again";
}

TEST_F(EssenceDefault, AnEditedOneKeepsItsWordsButIsFiledOnce) {
  Step mine;
  mine.kind = "agent";
  mine.engine = "claude";
  mine.prompt = "my own words";
  Routine daily;
  daily.kind = "daily";
  daily.hour = 7;
  daily.minute = 0;
  // This folder has no record yet, so the workflow can only be recognised by its name, which is
  // the English default's. Its hour and prompt differ from the default.
  ASSERT_TRUE(write_new_workflow(dir, "Strengthen project essence", {mine}, daily, std::nullopt));
  auto pass = ensure_essence_default(dir, "en");
  ASSERT_TRUE(pass) << pass.error();
  auto all = list_workflows(dir);
  ASSERT_EQ(all.size(), 1u) << "found, so none is made beside it";
  EXPECT_EQ(all[0].steps[0].prompt, "my own words");
  EXPECT_EQ(all[0].folder, "Product Improvement");
  // Taken out of its folder later, it stays out.
  all[0].folder.reset();
  // Saved without a folder, the workflow looks as it did before the first pass; the next pass must
  // still not file it again.
  ASSERT_TRUE(save_workflow_file(dir, all[0]));
  ASSERT_TRUE(ensure_essence_default(dir, "en"));
  EXPECT_FALSE(list_workflows(dir)[0].folder);
}

// The prompt of earlier versions is brought to the current one of the workflow's own
// language, whatever the language is now; a folder is given once, in that language too.
TEST_F(EssenceDefault, TheEarlierPromptBecomesTheCurrentOneOfTheWorkflowsOwnLanguage) {
  Step old;
  old.kind = "agent";
  old.engine = "claude";
  // Written out in full because default_labels gives the current prompt. A prompt in other words,
  // like the one in the test before, is left as it is.
  old.prompt = std::string(
      "At the start of each daily run, measure the project’s current state and use it as today’s baseline. Identify "
      "the project’s strengths empirically (경험적으로) through hands-on testing. Implement changes that make those "
      "strengths at least 10 times as effective as they are now, expand the range of tasks the project can handle to "
      "at least 10 times what it can handle now, reduce the impact of weaknesses and shortcomings to one tenth of what "
      "it is now or less, and prevent previously unrecognized risks at their source. Verify the results against "
      "today’s baseline and record the measured changes.");
  Routine daily;
  daily.kind = "daily";
  daily.hour = 9;
  daily.minute = 0;
  // The name has a space at each end, which must not hide that it is the Korean default. It is
  // read back without them below.
  ASSERT_TRUE(write_new_workflow(dir, " 프로젝트 본질 강화 개발 ", {old}, daily, std::nullopt));
  auto pass = ensure_essence_default(dir, "en");
  ASSERT_TRUE(pass) << pass.error();
  // One entry, although both the prompt and the folder changed.
  ASSERT_EQ(pass->size(), 1u);
  auto all = list_workflows(dir);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "프로젝트 본질 강화 개발");
  EXPECT_EQ(all[0].folder, "제품 개선");
  EXPECT_EQ(all[0].steps[0].prompt, std::string(default_labels("ko").essence_prompt));
}

}  // namespace
}  // namespace bm::workflow
