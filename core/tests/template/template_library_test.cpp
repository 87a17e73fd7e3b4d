#include "template/template_library.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"
#include "template/template_builtin.h"
#include "template/template_share_code.h"

namespace bm::templates {
namespace {
namespace fs = std::filesystem;

SystemTemplate saved(std::string id, std::string name, std::string created) {
  SystemTemplate t;
  t.meta.id = std::move(id);
  t.meta.name = std::move(name);
  t.meta.created_at = std::move(created);
  t.settings.emplace();
  return t;
}

TEST(TemplateLibrary, ListsBuiltInsThenSavedNewestFirst) {
  testing::TempDir data;
  auto bare = list_templates(data.path());
  ASSERT_EQ(bare.size(), 4u);
  for (const auto& entry : bare) {
    EXPECT_TRUE(entry.builtin);
    EXPECT_FALSE(template_summary_json(entry).contains("filePath"));
  }
  ASSERT_TRUE(save_template_to_library(data.path(), saved("b", "Beta", "2026-01-01")));
  ASSERT_TRUE(save_template_to_library(data.path(), saved("a", "Alpha", "2026-01-01")));
  ASSERT_TRUE(save_template_to_library(data.path(), saved("n", "Newest", "2026-06-01")));
  ASSERT_TRUE(save_template_to_library(data.path(), saved("e", "Empty", "")));
  fs::path folder = saved_templates_dir(data.path());
  std::ofstream(folder / "notes.txt") << "{}";
  std::ofstream(folder / ".json") << "{}";
  std::ofstream(folder / "broken.brindlemor") << "{";
  ASSERT_TRUE(write_template_file(folder / "team.JSON", saved("team", "Team", "2025-01-01")));
  std::vector<std::string> names;
  for (const auto& entry : list_templates(data.path())) names.push_back(entry.meta.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"Solo Builder System", "Product Team System", "Growth & Sales Ops System",
                                      "Research & Monitoring System", "Newest", "Alpha", "Beta", "Team", "Empty"}));
  Json entry = template_summary_json(list_templates(data.path())[4]);
  EXPECT_EQ(entry["filePath"], (folder / "n.brindlemor").string());
  EXPECT_EQ(entry["counts"]["settings"], true);
}

TEST(TemplateLibrary, IdsSavesLoadsAndDeletes) {
  EXPECT_EQ(*validate_template_id("  My Team!! Setup_B7 "), "my-team-setup-b7");
  EXPECT_EQ(*validate_template_id("!!"), "brindlemor-system");
  testing::TempDir data;
  auto summary = save_template_to_library(data.path(), saved("../x", "X", ""));
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->meta.id, "x");
  EXPECT_TRUE(fs::exists(saved_templates_dir(data.path()) / "x.brindlemor"));
  ASSERT_TRUE(save_template_to_library(data.path(), saved("x", "Second", "")));
  auto loaded = load_template_from_source(data.path(), " LIBRARY ", "X");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->meta.name, "Second");
  EXPECT_EQ(load_saved_template(data.path(), "nope").error(), "Saved template not found.");
  EXPECT_EQ(*remove_saved_template(data.path(), "x"), true);
  EXPECT_EQ(*remove_saved_template(data.path(), "x"), false);
}

TEST(TemplateLibrary, Sources) {
  testing::TempDir data;
  auto builtin = load_template_from_source(data.path(), " Builtin ", "growth-crm ");
  ASSERT_TRUE(builtin) << builtin.error();
  EXPECT_EQ(builtin->meta.id, "growth-crm");
  EXPECT_EQ(load_template_from_source(data.path(), "builtin", "Growth-crm").error(), "Built-in template not found.");
  EXPECT_EQ(load_template_from_source(data.path(), "zip", "x").error(), "Unknown template source kind: zip");
  auto code = make_share_code(*builtin);
  ASSERT_TRUE(code);
  EXPECT_EQ(load_template_from_source(data.path(), "code", *code)->meta.id, "growth-crm");
  EXPECT_EQ(load_template_from_source(data.path(), "json", R"({"bots":[{"name":"Scout","role":"r"}]})")->meta.id,
            "scout");
  ASSERT_TRUE(write_template_file(data / "t.brindlemor", *builtin));
  EXPECT_EQ(load_template_from_source(data.path(), "file", (data / "t.brindlemor").string())->meta.id, "growth-crm");
  // A link whose scheme is in upper case is read as a share code.
  EXPECT_EQ(load_template_from_source(data.path(), "code", "HTTPS://x").error(),
            "Invalid Brindlemor template share code (expected brindlemor-tpl:v2:...).");
}

TEST(TemplateLibrary, ShellCommandCount) {
  auto t = parse_template_payload(R"({"format":2,"kind":"system-template","meta":{"id":"s","name":"S"},
    "workflows":[{"name":"w","steps":[{"kind":"shell","command":"make"},{"kind":"Shell","command":"x"},
                 {"kind":"agent","unless":"test -f x"},{"kind":"shell","command":"  "}],
                 "trigger":{"sources":["issues"],"probe":"./p"}}],
    "bots":[{"name":"b","role":"r","watch":{"sources":["probe"],"probe":"./q"}}]})");
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(count_shell_commands(*t), 4u);
}

}  // namespace
}  // namespace bm::templates
