// Claude Code's edit-guard hooks: the quoted command line, what a settings object gets,
// and the settings text a workflow step hands to claude.
#include "git/guard_hooks.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>

#include "system/json_writer.h"

namespace bm::git {
namespace {

// Each path stands in single quotes, where the shell leaves everything alone, double quotes and
// spaces included. A single quote inside a path closes the text, adds an escaped quote and opens
// it again, so it's becomes 'it'\''s'.
TEST(GuardHooks, TheCommandLineQuotesBothPaths) {
  EXPECT_EQ(guard_edit_command("/opt/bin/brindlemor-zor", "/work/shop"),
            "'/opt/bin/brindlemor-zor' guard-edit '/work/shop'");
  EXPECT_EQ(guard_edit_command("/opt/it's/zor", "/work/ada's \"shop\""),
            "'/opt/it'\\''s/zor' guard-edit '/work/ada'\\''s \"shop\"'");
}

TEST(GuardHooks, SettingsGetOneGroupBeforeAndOneAfterEachTime) {
  const std::string command = "'/z' guard-edit '/w'";
  // Doubled braces are literal ones for fmt, and {0} puts the same command into both groups.
  EXPECT_EQ(claude_guard_settings("/z", "/w"),
            fmt::format("{{\"hooks\":{{\"PreToolUse\":[{{\"matcher\":\"Edit|Write|MultiEdit|NotebookEdit|Bash\","
                        "\"hooks\":[{{\"type\":\"command\",\"command\":\"{0}\"}}]}}],\"PostToolUse\":[{{\"matcher\":"
                        "\"(^|[.:])(Bash|shell|exec_command|local_shell|shell_command|exec)$\",\"hooks\":[{{\"type\":"
                        "\"command\",\"command\":\"{0}\"}}]}}]}}}}",
                        command));

  // None of these has an object under "hooks", so each must come out unchanged; in particular, no
  // "hooks" key is added where there was none.
  struct Case {
    Json settings;
    std::string after;
  } cases[] = {
      {Json::object({{"model", "x"}}), R"({"model":"x"})"},
      {Json::object({{"hooks", Json::array()}}), R"({"hooks":[]})"},
      {Json::array(), "[]"},
  };
  for (auto& c : cases) {
    add_guard_edit_hooks(c.settings, "/z", "/w");
    EXPECT_EQ(system::json_text(c.settings), c.after);
  }

  // PreToolUse holds a user's own object while PostToolUse is absent. The first is kept as it is
  // and the second is created, so after two calls it has two groups.
  Json kept = Json::object({{"hooks", Json::object({{"PreToolUse", Json::object({{"own", true}})}})}});
  add_guard_edit_hooks(kept, "/z", "/w");
  add_guard_edit_hooks(kept, "/z", "/w");
  EXPECT_EQ(kept["hooks"]["PreToolUse"], Json::object({{"own", true}})) << "not an array: left alone";
  EXPECT_EQ(kept["hooks"]["PostToolUse"].size(), 2u) << "groups are appended every time";
}

}  // namespace
}  // namespace bm::git
