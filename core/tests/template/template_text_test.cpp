/*
 * Covers the text helpers used on templates: filling in the project and home folders, renaming
 * @mentions, settling engine names and checking that a file path stays inside its project. The
 * placeholder cases depend on the HOME variable, which scoped overrides change and then put back,
 * so later checks see the outer value again. The path checks run on a real temporary folder that
 * gains directories and links step by step, so their order matters.
 */
#include "template/template_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::templates {
namespace {
namespace fs = std::filesystem;

TEST(TemplateText, PathPlaceholders) {
  testing::ScopedEnv home("HOME", "/home/u/");
  struct Case {
    const char* text;
    std::optional<fs::path> project;
    const char* expanded;
  };
  // Trailing slashes are dropped before insertion, so "/home/u/proj/" plus "/docs" has a single
  // slash. Without a project its placeholder stays in the text, and a name with inner spaces or
  // another case is not a placeholder.
  const Case cases[] = {
      {"{{PROJECT_ROOT}}/docs", fs::path("/home/u/proj/"), "/home/u/proj/docs"},
      {"{{PROJECT_ROOT}}/docs", std::nullopt, "{{PROJECT_ROOT}}/docs"},
      {"{{PROJECT_ROOT}}", fs::path("/"), "/"},
      {"a {{PROJECT_ROOT}} b {{HOME}} c {{PROJECT_ROOT}}{{HOME}}", fs::path("/p"), "a /p b /home/u c /p/home/u"},
      {"{{ HOME }} {{project_root}}", fs::path("/p"), "{{ HOME }} {{project_root}}"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_path_placeholders(c.text, c.project), c.expanded) << c.text;
  {
    // A folder that itself holds the placeholder is inserted as it is, not expanded again.
    testing::ScopedEnv odd_home("HOME", "/h/{{HOME}}");
    EXPECT_EQ(expand_path_placeholders("{{HOME}}/a", std::nullopt), "/h/{{HOME}}/a");
  }
  {
    // A home of "/" leaves the placeholder alone, unlike a project of "/", which is inserted as
    // "/".
    testing::ScopedEnv root_home("HOME", "/");
    EXPECT_EQ(expand_path_placeholders("{{HOME}}/.config", std::nullopt), "{{HOME}}/.config");
  }
  // Strings are expanded at any depth shown here, inside the array and the nested object. Object
  // keys keep their placeholder, and numbers and null pass through.
  Json value = Json::parse(R"({"{{HOME}}":["{{PROJECT_ROOT}}/a",1,{"b":"{{HOME}}"}],"n":null})");
  expand_json_placeholders(value, fs::path("/p"));
  EXPECT_EQ(value.dump(), R"({"{{HOME}}":["/p/a",1,{"b":"/home/u"}],"n":null})");

  bot::BotWatch watch;
  watch.probe = "{{PROJECT_ROOT}}/probe.sh";
  watch.paths = std::vector<std::string>{"{{PROJECT_ROOT}}/src"};
  // The action is left as written, while the probe, the paths and string values among the extra
  // keys are expanded.
  watch.action = "{{HOME}}";
  watch.extra.set("probe_by", "{{HOME}}");
  expand_watch_placeholders(watch, fs::path("/p"));
  EXPECT_EQ(watch.probe, "/p/probe.sh");
  EXPECT_EQ((*watch.paths)[0], "/p/src");
  EXPECT_EQ(watch.action, "{{HOME}}");
  EXPECT_EQ(*watch.extra.find("probe_by"), "/home/u");
}

TEST(TemplateText, MentionsOfRenamedBots) {
  // The map holds lower-case names and the text is matched without regard to case, also for
  // letters outside ASCII such as Ä. A mention must not follow a letter and must end where the
  // name ends, so "@scouting" is not a mention of scout.
  MentionMap map{{"scout", "scout-2"}, {"ärger", "ä-2"}};
  const std::pair<const char*, const char*> cases[] = {
      {"ask @Scout now", "ask @scout-2 now"},
      {"abc@scout", "abc@scout"},
      {"@scouting", "@scouting"},
      {"(@scout)", "(@scout-2)"},
      {"@@scout", "@@scout-2"},
      {"@ scout @", "@ scout @"},
      {"hi @ÄRGER!", "hi @ä-2!"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(rewrite_mentions(in, map), out) << in;
  EXPECT_EQ(rewrite_mentions("@scout", {}), "@scout");
}

TEST(TemplateText, EngineNames) {
  for (const char* kept : {"claude", "codex", "antigravity", "grok", "dadi", "tav"})
    EXPECT_EQ(normalize_engine(kept), kept);
  // Matching is exact, so "Codex" with a capital falls back to the default just like an unknown or
  // empty name.
  for (const char* other : {"Codex", "gpt", ""}) EXPECT_EQ(normalize_engine(other), "claude") << other;
}

TEST(TemplateText, ProjectPathCheck) {
  testing::TempDir dir;
  fs::path project = dir / "proj";
  fs::create_directories(project);
  // With the last argument false, neither the file nor its parent folders need to exist yet.
  EXPECT_TRUE(check_project_path(project, project / "docs/prd/x.md", false));
  auto outside = check_project_path(project, dir / "other/x.md", false);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "Template file path escapes the project directory.");
  fs::create_directories(dir / "elsewhere");
  // The same path passed a moment ago; now docs is a link, and the error names the link rather
  // than the file below it.
  fs::create_directory_symlink(dir / "elsewhere", project / "docs");
  auto linked = check_project_path(project, project / "docs/prd/x.md", false);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "Refused symbolic link inside project: " + (project / "docs").string());
  auto missing = check_project_path(dir / "none", dir / "none/x", false);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();

  // The project folder itself may be reached through a link; only what lies below counts.
  fs::create_directory_symlink(project, dir / "alias");
  // The temporary stream closes at the end of this statement, so the file exists before the next
  // check, which passes true and needs it.
  std::ofstream(project / "CLAUDE.md") << "x";
  EXPECT_TRUE(check_project_path(dir / "alias", dir / "alias/CLAUDE.md", true));
  EXPECT_FALSE(check_project_path(project, project / "absent.md", true));
}

}  // namespace
}  // namespace bm::templates
