// The app tools' server serving benchmark tasks: the real companion, driven over its
// standard input by a scripted agent that plays each task's reference script.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "sim/bench_task.h"
#include "support/temp_dir.h"
#include "system/json.h"
#include "zor_process.h"

namespace bm::mcp {
namespace {

// A file that cannot be opened gives an empty text, which the callers then see as a failed search
// or a failed parse.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The reply text of one tools/call.
std::string call(testing::ZorProcess& zor, int id, const std::string& tool, const Json& arguments) {
  Json request{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", Json{{"name", tool}, {"arguments", arguments}}}};
  // One request is one line and the reply is read as one line, so `dump` is used without
  // indentation.
  zor.write(request.dump() + "\n");
  auto line = zor.read_line();
  // Failures come back as text in brackets, so they show up in the caller's checks instead of
  // ending the program.
  if (!line) return "(no answer)";
  auto reply = parse_json(*line);
  if (!reply) return "(not JSON)";
  return (*reply)["result"]["content"][0]["text"].get<std::string>();
}

// Finds the number an element carries in a printed app state. The line must contain `line` and
// also an element with the given name: from `[12] a+b Xy "Save"`, the name Save gives 12. The
// first such line wins.
std::optional<std::uint64_t> number_on_line(const std::string& state, const std::string& line, const std::string& name) {
  std::istringstream lines(state);
  std::string text;
  const std::regex numbered("\\[([0-9]+)\\] [a-z+]+ [A-Za-z]+ \"" + name + "\"");
  while (std::getline(lines, text)) {
    std::smatch found;
    if (text.find(line) != std::string::npos && std::regex_search(text, found, numbered)) return std::stoull(found[1].str());
  }
  return std::nullopt;
}

// Plays every task from a fresh companion and a fresh status file, so no task can lean on the
// state left by another. The verdict is read from the status file, not from the replies.
TEST(AppMcpBench, EveryTaskServedSolvedAndGradedThroughTheCompanion) {
  std::size_t solved = 0, total = 0;
  for (const auto& task : sim::bench_tasks()) {
    SCOPED_TRACE(task.id);
    ++total;
    bm::testing::TempDir dir("bm-app-mcp-bench");
    std::string status = (dir / "status.json").string();
    testing::ZorProcess zor({{"app-mcp"},
                             {{"BRINDLEMOR_ZOR_BENCH", task.id}, {"BRINDLEMOR_ZOR_BENCH_STATUS", status}, {"BRINDLEMOR_ZOR_SIM", std::nullopt}},
                             {},
                             false});
    int id = 0;
    std::string last_state;
    std::size_t calls = 0;
    for (const auto& step : task.script()) {
      // The script's "tool" key picks the tool; everything else in the step is passed on as its
      // arguments.
      Json args = Json::object();
      for (const auto& [key, value] : step.items())
        if (key != "tool") args[key] = value;
      args["app"] = task.id;
      if (args.contains("steps"))
        for (auto& inner : args["steps"])
          if (inner.contains("line") && !inner.contains("target")) {
            // Scripts name an element by its line and name, since its number is known only once
            // the state has been printed. The number comes from the latest `get_app_state` reply,
            // so a script has to ask for the state before such a step. The step is then rebuilt
            // with just the action and the number.
            auto number = number_on_line(last_state, inner["line"], inner["name"]);
            ASSERT_TRUE(number) << last_state;
            inner = Json{{"action", inner["action"]}, {"target", *number}};
          }
      std::string reply = call(zor, ++id, step["tool"], args);
      ++calls;
      if (step["tool"] == "get_app_state") last_state = reply;
      // The file is read right after each reply, so the companion has to write the new count
      // before it answers.
      EXPECT_EQ(read_file(status).find("\"calls\":" + std::to_string(calls)) != std::string::npos, true) << read_file(status);
    }
    auto record = parse_json(read_file(status));
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["task"], task.id);
    EXPECT_EQ((*record)["done"], true);
    EXPECT_EQ((*record)["front_kept"], true);
    // The expectations above do not end the loop, so an unsolved task lowers the score while the
    // others still run.
    if ((*record)["done"] == true) ++solved;
    zor.close_input();
    EXPECT_EQ(zor.wait(), 0);
  }
  // Printed for the reader of the test log; the pass or failure comes from the expectations.
  std::printf("app-mcp bench score: %zu of %zu tasks solved by their reference scripts\n", solved, total);
}

TEST(AppMcpBench, UnknownTaskEndsWithCodeTwoAndWritesNoStatus) {
  bm::testing::TempDir dir("bm-app-mcp-bench");
  std::string status = (dir / "status.json").string();
  // The first two differ from a plain "slider" only by a capital and a trailing space: ids are
  // matched exactly, with no trimming or case folding.
  for (const char* id : {"Slider", "slider ", "no-such-task"}) {
    auto run = testing::run_zor({"app-mcp"}, "", {{"BRINDLEMOR_ZOR_BENCH", id}, {"BRINDLEMOR_ZOR_BENCH_STATUS", status}});
    EXPECT_EQ(run.status, 2) << id;
    EXPECT_EQ(run.err, std::string("brindlemor-zor app-mcp: no bench task named ") + id + "\n");
    EXPECT_FALSE(std::filesystem::exists(status));
  }
}

}  // namespace
}  // namespace bm::mcp
