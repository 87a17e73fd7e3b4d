// The `mission open` and `mission create` subcommands, run as the real companion
// against a project hub in a temporary data folder.
#include <gtest/gtest.h>
#include <optional>

#include "agent/mission_agent.h"
#include "hub_session.h"

namespace bm::mcp::testing {
namespace {

// Runs each command as a separate process against the fixture's hub, then reads the mission files
// that process wrote.
class MissionCommand : public HubSession {
 protected:
  // Puts "mission" in front of its own copy of the arguments. The two environment variables point
  // the process at the temporary data folder and project, so most calls need no --project.
  ZorRun zor(std::vector<std::string> args) {
    args.insert(args.begin(), "mission");
    return run_zor(args, {}, {{"BRINDLEMOR_HOME", system::data_dir().string()}, {"BRINDLEMOR_PROJECT", project.string()}});
  }
  // The project's default is codex with a model and an effort. The claude entry has a model only,
  // which lets the tests see how a missing effort is handled.
  void pin_agents() {
    write_file(hub / "agent-defaults.json",
               R"({"agent":"codex","agents":{"codex":{"model":"gpt-x","effort":"high"},"claude":{"model":"opus"}}})");
  }
};

TEST_F(MissionCommand, TheAgentComesFromTheRequestTheProjectOrTheSystem) {
  using agent::choose_mission_agent;
  // Taken before pin_agents, because the project's file would replace the system's choice from
  // then on.
  const std::string system_default = choose_mission_agent(hub, std::nullopt).agent;
  EXPECT_FALSE(system_default.empty());
  EXPECT_EQ(choose_mission_agent(hub, std::string("   ")).agent, system_default);
  pin_agents();
  // A choice lists agent, effort and model. Blank requests fall back on the pinned agent and names
  // are trimmed. An agent without an entry gets effort "default" and no model, rather than codex's
  // values.
  struct {
    std::optional<std::string> requested;
    agent::MissionAgentChoice choice;
  } cases[] = {
      {std::nullopt, {"codex", "high", "gpt-x"}},
      {std::string("  "), {"codex", "high", "gpt-x"}},
      {std::string(" claude "), {"claude", "default", "opus"}},  // a model and no effort
      {std::string("grok"), {"grok", "default", std::nullopt}},   // no entry, not even the pinned one's
  };
  // The cases go through the function directly, with no process started, since they only concern
  // the choice.
  for (const auto& c : cases) EXPECT_EQ(choose_mission_agent(hub, c.requested), c.choice) << c.requested.value_or("none");
}

TEST_F(MissionCommand, OpenAnswersWhetherAMissionOfThatTitleIsUnderWay) {
  put_mission({{"id", 3}, {"title", "Fix login"}, {"goal", "g"}, {"status", "running"}, {"criteria", Json::array()}});
  put_mission({{"id", 4}, {"title", "Deploy"}, {"goal", "g"}, {"status", "merged"}, {"criteria", Json::array()}});
  // "fIX" finds "Fix login": the title's start is enough and case does not matter.
  auto found = zor({"open", "fIX"});
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(found.out, "open: #3, running: Fix login\n");
  // A mission titled "Deploy" exists, but it is merged and so no longer open. The answer still
  // goes to the normal output, with status 1 so that a script can branch on it.
  auto none = zor({"open", "Deploy", "Ship", "--project", project.string()});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "no open mission: none titled \"Deploy\" or \"Ship\" is planning or running\n");
  // One empty title is enough to refuse the whole command, even beside a usable one. Usage errors
  // share status 1 with "none found", so only the error stream tells the two apart.
  for (std::vector<std::string> args : {std::vector<std::string>{"open"}, {"open", "  "}, {"open", "Fix", ""}}) {
    auto usage = zor(args);
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.err, "Usage: brindlemor-zor mission open \"<title start>\"... [--project <path>]\n");
  }
  auto neither = zor({"close"});
  EXPECT_EQ(neither.status, 1);
  EXPECT_TRUE(neither.err.starts_with("Usage:\n  brindlemor-zor mission open")) << neither.err;
}

TEST_F(MissionCommand, CreateQueuesAMissionWithItsAgentAndDedupes) {
  pin_agents();
  // The title and goal have blanks around them, which must be gone from the stored mission. No
  // criteria are given, so it stays in planning.
  auto made = zor({"create", "--project", project.string(), "--title", " Weekly report ", "--goal", "  Write it  ", "--bot",
                   "scout", "--engine", "nonsense", "--dedupe-open"});
  ASSERT_EQ(made.status, 0) << made.err;
  Json out = Json::parse(made.out);
  // Json keeps keys in the order they were read, so this compares the printed order as well as the
  // names.
  std::vector<std::string> keys;
  for (auto& [key, value] : out.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"deduped", "id", "ticket", "title", "project", "hub", "appless"}));
  EXPECT_EQ(out["deduped"], false);
  EXPECT_EQ(out["title"], "Weekly report");
  EXPECT_EQ(out["hub"], hub.string());
  EXPECT_EQ(out["appless"], false);
  const std::int64_t id = out["id"].get<std::int64_t>();
  Json stored = mission_json(id);
  EXPECT_EQ(stored["goal"], "Write it");
  EXPECT_EQ(stored["status"], "planning");
  EXPECT_EQ(stored["engine"], "codex") << "an unknown --engine falls back on the project's agent";
  EXPECT_EQ(stored["effort"], "high");
  EXPECT_EQ(stored["model"], "gpt-x");
  EXPECT_EQ(stored["auto"], true);
  EXPECT_EQ(stored["bot"], "scout");
  EXPECT_EQ(stored["origin"], "@scout");
  EXPECT_EQ(stored["queued"], true);

  // The goal differs and there is no title, yet the open mission of the same bot is returned. The
  // answer then also carries that mission's status.
  auto again = zor({"create", "--goal", "Write it again", "--bot", "scout", "--dedupe-open"});
  ASSERT_EQ(again.status, 0) << again.err;
  Json deduped = Json::parse(again.out);
  EXPECT_EQ(deduped["deduped"], true);
  EXPECT_EQ(deduped["id"], id);
  EXPECT_EQ(deduped["status"], "planning");
  // Looks for a file under the next number, to show that the second call added no mission.
  EXPECT_FALSE(fs::exists(mission_path(id + 1)));

  // A criteria file of one string gives one criterion and a running mission.
  write_file(project / "criteria.json", R"(["The report lists every project."])");
  // The origin is given with blanks around it and no bot is named, so the stored origin is plain
  // "nightly" without an @ sign.
  auto with_criteria = zor({"create", "--goal", "Other", "--criteria-file", (project / "criteria.json").string(),
                            "--engine", "claude", "--origin", " nightly "});
  ASSERT_EQ(with_criteria.status, 0) << with_criteria.err;
  Json second = mission_json(Json::parse(with_criteria.out)["id"].get<std::int64_t>());
  EXPECT_EQ(second["status"], "running");
  ASSERT_EQ(second["criteria"].size(), 1u);
  EXPECT_EQ(second["criteria"][0]["text"], "The report lists every project.");
  EXPECT_EQ(second["engine"], "claude");
  // An effort the project doesn't set is left out of the record, not stored as "default".
  EXPECT_FALSE(second.contains("effort"));
  EXPECT_EQ(second["model"], "opus");
  EXPECT_EQ(second["origin"], "nightly");
  EXPECT_FALSE(second.contains("bot"));

  // Valid JSON that is an object instead of a list is no error here. It yields no criteria, even
  // though it has a key of that name, and the mission stays in planning.
  write_file(project / "object.json", R"({"criteria":["x"]})");
  auto object = zor({"create", "--goal", "Third", "--criteria-file", (project / "object.json").string()});
  ASSERT_EQ(object.status, 0) << object.err;
  Json third = mission_json(Json::parse(object.out)["id"].get<std::int64_t>());
  EXPECT_EQ(third["status"], "planning");
  EXPECT_EQ(third["criteria"], Json::array());
  // With neither --origin nor --bot, the origin falls back on "cli".
  EXPECT_EQ(third["origin"], "cli");
}

TEST_F(MissionCommand, CreateRefusesBadArgumentsBeforeWritingAnything) {
  write_file(project / "bad.json", "[not json");
  const std::string missing = (project / "nope.txt").string();
  // Status 2 stands for arguments that are wrong in themselves, including a --goal with no value
  // after it. Status 1 stands for a file or project that can't be read or found. Only the start of
  // each message is compared, as some end in the system's or the parser's own words.
  struct {
    std::vector<std::string> args;
    int status;
    std::string err_start;
  } cases[] = {
      {{"create"}, 2, "Missing required --goal or --goal-file.\n"},
      {{"create", "--title", "t", "--goal"}, 2, "Missing required --goal or --goal-file.\n"},
      {{"create", "--goal", "g", "--colour", "red"}, 2, "Unknown argument for `mission create`: --colour\n"},
      {{"create", "--goal", "   "}, 2, "Goal cannot be empty.\n"},
      {{"create", "--goal-file", missing}, 1, "Could not read --goal-file " + missing + ": "},
      {{"create", "--goal", "g", "--criteria-file", missing}, 1, "Could not read --criteria-file " + missing + ": "},
      {{"create", "--goal", "g", "--criteria-file", (project / "bad.json").string()}, 1,
       "Invalid JSON in --criteria-file " + (project / "bad.json").string() + ": "},
      {{"create", "--goal", "g", "--project", "no-such-project"}, 1, "No Brindlemor project matches \"no-such-project\""},
  };
  for (const auto& c : cases) {
    auto run = zor(c.args);
    EXPECT_EQ(run.status, c.status) << c.args.back();
    EXPECT_TRUE(run.err.starts_with(c.err_start)) << run.err;
    EXPECT_EQ(run.out, "");
  }
  // Either no missions folder exists or it is empty, so none of the refused commands left a
  // mission behind.
  EXPECT_FALSE(fs::exists(hub / "missions") && !fs::is_empty(hub / "missions"));
}

}  // namespace
}  // namespace bm::mcp::testing
