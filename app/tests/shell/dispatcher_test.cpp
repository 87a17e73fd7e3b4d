#include "shell/dispatcher.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "shell/work_pool.h"

namespace bm::app::shell {
namespace {

const CommandRow kRows[] = {
    {"echo", [](const Json& args) -> CommandResult { return args; }},
    {"refuse", [](const Json&) -> CommandResult { return std::unexpected("There is no such project."); }},
    {"throws", [](const Json&) -> CommandResult { throw std::runtime_error("disk on fire"); }},
};

TEST(Dispatcher, AnswersByNameWithResultOrSentence) {
  WorkPool pool(2);
  Dispatcher d(pool);
  d.add(kRows);
  EXPECT_EQ(d.call("echo", Json{{"a", 1}}).value(), (Json{{"a", 1}}));
  EXPECT_EQ(d.call("refuse", Json::object()).error(), "There is no such project.");
  EXPECT_EQ(d.call("throws", Json::object()).error(), "disk on fire");
  EXPECT_EQ(d.call("missing", Json::object()).error(), "Command missing not found");
  EXPECT_TRUE(d.has("echo"));
  EXPECT_FALSE(d.has("ech"));
}

TEST(Dispatcher, InvokeAnswersOnAWorkerThread) {
  WorkPool pool(2);
  Dispatcher d(pool);
  d.add(kRows);
  std::promise<std::pair<CommandResult, std::thread::id>> answer;
  d.invoke("echo", Json{{"x", "y"}}, [&](CommandResult r) { answer.set_value({std::move(r), std::this_thread::get_id()}); });
  auto [result, thread] = answer.get_future().get();
  EXPECT_EQ(result.value(), (Json{{"x", "y"}}));
  EXPECT_NE(thread, std::this_thread::get_id());
}

TEST(DispatcherDeathTest, ANameDeclaredTwiceAborts) {
  WorkPool pool(1);
  Dispatcher d(pool);
  d.add(kRows);
  EXPECT_DEATH(d.add(std::span(kRows, 1)), "declared twice");
}

}  // namespace
}  // namespace bm::app::shell
