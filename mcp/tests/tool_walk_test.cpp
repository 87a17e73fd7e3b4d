// Walks the tools a real `brindlemor-zor mcp` lists: each one, called with empty
// arguments, answers with content or with a sentence saying why not. A tool listed
// without a body, or one that claims success with nothing to show, fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "hub_session.h"
#include "system/json.h"
#include "system/text.h"

namespace bm::mcp::testing {
namespace {

// What is wrong with a tool's answer; empty when it is the answer of a tool with a body.
std::string fault_of(const Json& answer) {
  const auto result = answer.find("result");
  if (result == answer.end() || !result->is_object()) return "no result";
  const auto content = result->find("content");
  if (content == result->end() || !content->is_array() || content->empty()) return "no content";
  std::string text;
  for (const auto& part : *content) {
    if (!part.is_object() || part.value("type", "") != "text" || !part.contains("text") || !part["text"].is_string())
      return "content that is not text";
    text += part["text"].get<std::string>();
  }
  const bool error = result->value("isError", false);
  const std::string_view said = system::trim(text);
  if (said.empty()) return error ? "an error without a word" : "a success with nothing in it";
  for (std::string_view missing : {"Unknown tool", "not available", "not offered"})
    if (said.find(missing) != std::string_view::npos) return "the answer of a tool without a body";
  if (error &&
      (said.find(' ') == std::string_view::npos || std::string_view(".!?").find(said.back()) == std::string_view::npos))
    return "an error that is no sentence";
  return {};
}

class ToolWalk : public HubSession {
 protected:
  // A tool that hands its call to the desktop program waits for it as long as it would
  // for the running program: its refusal comes when that time is up.
  Json answer_to(const Json& message) {
    EXPECT_TRUE(server->write(message.dump() + "\n"));
    auto line = server->read_line(std::chrono::seconds(90));
    if (!line) return Json();
    Json parsed = Json::parse(*line, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << "not JSON: " << line->substr(0, 400);
    return parsed;
  }

  // Calls every tool the server lists; the names it listed.
  std::vector<std::string> walk() {
    Json listed = answer_to({{"jsonrpc", "2.0"}, {"id", ++next_id}, {"method", "tools/list"}});
    const Json& tools = listed["result"]["tools"];
    EXPECT_TRUE(tools.is_array()) << listed.dump();
    std::vector<std::string> names;
    if (!tools.is_array()) return names;
    for (const auto& tool : tools) {
      const std::string name = tool.value("name", "");
      names.push_back(name);
      EXPECT_FALSE(tool.value("description", "").empty()) << name << " is listed without a description";
      Json answer = answer_to({{"jsonrpc", "2.0"},
                               {"id", ++next_id},
                               {"method", "tools/call"},
                               {"params", {{"name", name}, {"arguments", Json::object()}}}});
      std::string fault = fault_of(answer);
      EXPECT_EQ(fault, "") << name << " answers " << answer.dump().substr(0, 400);
    }
    return names;
  }
};

TEST_F(ToolWalk, EveryToolListedInsideTheAppAnswersACallWithEmptyArguments) {
  own_session();
  start();
  auto names = walk();
  // The walk must reach the tools it is about: hub, mail, app, workflow and helper ones.
  for (std::string_view name : {"issue_list", "mail_list", "list_apps", "workflow_list", "agent_wait"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name << " is not listed";
}

TEST_F(ToolWalk, EveryToolListedOutsideTheAppAnswersACallWithEmptyArguments) {
  start(false);
  auto names = walk();
  EXPECT_FALSE(names.empty());
}

TEST(ToolAnswers, AreToldApartFromAnswersOfToolsWithoutABody) {
  auto reply = [](bool error, Json content) {
    return Json{{"result", {{"content", std::move(content)}, {"isError", error}}}};
  };
  auto text = [](std::string_view said) { return Json::array({{{"type", "text"}, {"text", said}}}); };
  struct {
    Json answer;
    std::string fault;
  } cases[] = {
      {reply(false, text("(no issues)")), ""},
      {reply(true, text("Missing argument \"id\".")), ""},
      {reply(false, text(" \n")), "a success with nothing in it"},
      {reply(false, Json::array()), "no content"},
      {reply(true, text("")), "an error without a word"},
      {reply(true, text("Unknown tool \"x\".")), "the answer of a tool without a body"},
      {reply(true, text("Saved info is not available in this build.")), "the answer of a tool without a body"},
      {reply(true, text("failed")), "an error that is no sentence"},
      {reply(true, Json::array({{{"type", "image"}, {"data", ""}}})), "content that is not text"},
      {Json{{"error", {{"code", -32601}}}}, "no result"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault_of(c.answer), c.fault) << c.answer.dump();
}

}  // namespace
}  // namespace bm::mcp::testing
