#include "template/template_preview.h"

#include <gtest/gtest.h>
#include <optional>

#include "bot/bot_folders.h"
#include "git/git_fixture.h"
#include "hub/hub_folders.h"
#include "project/project_tuning.h"
#include "support/temp_dir.h"
#include "template/template_builtin.h"

namespace bm::templates {
namespace {
namespace fs = std::filesystem;

TEST(TemplatePreview, NamesCountsAndWarningsForANewProject) {
  testing::TempDir data;
  auto t = parse_template_payload(R"({"format":2,"kind":"system-template","meta":{"id":"p","name":"P"},
    "workflows":[{"name":" Nightly ","steps":[{"kind":"shell","command":"make"}],
                  "routine":{"kind":"every","minutes":30,"from":9,"to":18},
                  "trigger":{"sources":["issues","probe"],"probe":"./check.sh"}},
                 {"name":"Held","routine":{"kind":"weekly","weekdays":[2,4],"hour":9,"minute":5},
                  "trigger":{"sources":["docs"]},"triggerPaused":true}],
    "bots":[{"name":"scout","role":"a"},{"name":"Scout","role":"b","watch":{"sources":["docs"]}}],
    "vaultKeys":[{"key":"API_TOKEN","hint":"h"},{"key":"SECOND"}]})");
  ASSERT_TRUE(t) << t.error();
  auto preview = preview_template(data.path(), std::nullopt, *t);
  EXPECT_EQ(preview.workflow_names, (std::vector<std::string>{" Nightly ", "Held"}));
  EXPECT_EQ(preview.shell_command_count, 2u);
  EXPECT_TRUE(preview.has_schedules);
  EXPECT_TRUE(preview.has_triggers);
  EXPECT_EQ(preview.warnings,
            (std::vector<std::string>{
                "Nightly schedule (every 30 min (09:00\u201318:00)). Manual runs only by default.",
                "Held schedule (Mon, Wed 09:05). Manual runs only by default.",
                "Nightly trigger (issues, probe: ./check.sh). Paused by default.",
                "@Scout bot watch (docs). Paused by default.",
                "Contains 2 shell command(s). Review before applying templates from untrusted sources.",
                "After applying, configure these Vault keys in Info: API_TOKEN, SECOND",
                "@Scout is already taken here, so it comes in as @Scout-2 and every @Scout in the "
                "template is changed to match.",
            }));
  Json json = template_preview_json(preview);
  EXPECT_EQ(json["hqName"], nullptr);
  EXPECT_EQ(json["counts"]["vaultKeys"], 2);
  auto plain = preview_template(data.path(), std::nullopt, system_templates(false)[1]);
  EXPECT_EQ(plain.shell_command_count, 0u);
}

TEST(TemplatePreview, WhatTheProjectAlreadyHasIsAnnounced) {
  testing::TempDir data;
  git::testing::Repo repo("proj");
  fs::path hub = data.path() / "hub" / "proj";
  ASSERT_TRUE(hub::create_hub_folder(hub, repo.path()));
  git::testing::write_file(repo / "CLAUDE.md", "mine");
  ASSERT_TRUE(project::write_finish_mode(hub, "push"));
  auto location = *bot::project_bots_location(data.path(), "proj");
  ASSERT_TRUE(bot::write_bot(location, "planner", "another role", "claude", false));
  ASSERT_TRUE(bot::write_bot(location, "qa-guard",
                             "Monitors merges for missing tests, UI regressions, and edge-case bugs, opening concise "
                             "issues.",
                             "codex", false));
  SystemTemplate team = system_templates(false)[1];
  team.instructions.emplace();
  team.instructions->claude_md = "x";
  team.instructions->agents_md = "y";
  auto preview = preview_template(data.path(), std::string("proj"), team);
  auto has = [&](std::string_view text) {
    for (const auto& w : preview.warnings)
      if (w == text) return true;
    return false;
  };
  EXPECT_TRUE(
      has("@planner is already taken here, so it comes in as @planner-2 and every @planner in the template is "
          "changed to match."));
  EXPECT_TRUE(has("Existing instruction file(s) (CLAUDE.md) will be preserved unless overwrite is enabled."));
  EXPECT_TRUE(has("Existing project settings (finish mode) will be preserved unless overwrite is enabled."));
  for (const auto& w : preview.warnings) EXPECT_EQ(w.find("qa-guard is already"), std::string::npos) << w;
}

}  // namespace
}  // namespace bm::templates
