/*
 * Checks how named commands are looked up, where they run and how their answers come back. Rows
 * are added to a dispatcher that sits on a worker pool; call returns the result directly, while
 * invoke_handler reports through a reply callback and returns false for an unknown name. The arm
 * of a row decides whether it runs on a worker, on the calling thread, or one at a time in arrival
 * order. The pool must outlive the dispatcher, so each test declares it first.
 */
#include "shell/dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <optional>
#include <thread>
#include <stdexcept>

#include "shell/work_pool.h"

namespace bm::app::shell {
namespace {

// Rows that name no arm get the default, which runs them on a worker. The "here" row answers with
// a hash of its thread id, since the id itself is not a JSON value, so a test can tell which
// thread ran it.
const CommandRow kRows[] = {
    {"echo", "", [](const Json& args) -> CommandResult { return args; }},
    {"here", "",
     [](const Json&) -> CommandResult { return Json(std::hash<std::thread::id>()(std::this_thread::get_id())); },
     Arm::in_place},
    {"refuse", "", [](const Json&) -> CommandResult { return std::unexpected("There is no such project."); }},
    {"throws", "", [](const Json&) -> CommandResult { throw std::runtime_error("disk on fire"); }},
};

TEST(Dispatcher, AnswersByNameWithResultOrSentence) {
  WorkPool pool(2);
  Dispatcher d(pool);
  d.add(kRows);
  EXPECT_EQ(d.call("echo", Json{{"a", 1}}).value(), (Json{{"a", 1}}));
  EXPECT_EQ(d.call("refuse", Json::object()).error(), "There is no such project.");
  // An exception thrown by a handler comes back as an ordinary error holding its what() text.
  EXPECT_EQ(d.call("throws", Json::object()).error(), "disk on fire");
  EXPECT_EQ(d.call("missing", Json::object()).error(), "Command missing not found");
  EXPECT_TRUE(d.has("echo"));
  EXPECT_FALSE(d.has("ech"));
}

TEST(Dispatcher, SpawnedCommandsAnswerLaterOnAWorkerInPlaceOnesAtOnce) {
  WorkPool pool(2);
  Dispatcher d(pool);
  d.add(kRows);
  // The reply runs on another thread, so the promise both hands over the result and makes the test
  // wait for it.
  std::promise<std::pair<CommandResult, std::thread::id>> answer;
  EXPECT_TRUE(d.invoke_handler("echo", Json{{"x", "y"}},
                               [&](CommandResult r) { answer.set_value({std::move(r), std::this_thread::get_id()}); }));
  auto [result, thread] = answer.get_future().get();
  EXPECT_EQ(result.value(), (Json{{"x", "y"}}));
  EXPECT_NE(thread, std::this_thread::get_id());

  // A plain local with no lock is enough here: an in-place command replies on this thread before
  // invoke_handler returns, and the check right after depends on that.
  std::optional<CommandResult> at_once;
  EXPECT_TRUE(d.invoke_handler("here", Json::object(), [&](CommandResult r) { at_once = std::move(r); }));
  ASSERT_TRUE(at_once.has_value());
  EXPECT_EQ(at_once->value(), Json(std::hash<std::thread::id>()(std::this_thread::get_id())));
}

TEST(Dispatcher, CallsStillWaitingWhenThePoolShutsDownAreAnsweredAsCancelled) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  const CommandRow rows[] = {
      {"hold", "", [released, &started](const Json&) -> CommandResult {
         started.set_value();
         released.wait();
         return Json("held");
       }},
      {"later", "", [](const Json&) -> CommandResult { return Json("ran"); }},
  };
  // The lock lets replies arrive from more than one thread.
  std::mutex mutex;
  std::vector<CommandResult> answers;
  auto keep = [&](CommandResult r) {
    std::lock_guard lock(mutex);
    answers.push_back(std::move(r));
  };
  // Declared outside the block so it can still be joined after the pool has been destroyed.
  std::thread opener;
  {
    // With a single worker, "hold" occupies the whole pool and both "later" calls have to queue
    // behind it.
    WorkPool pool(1);
    Dispatcher d(pool);
    d.add(rows);
    ASSERT_TRUE(d.invoke_handler("hold", Json::object(), keep));
    ASSERT_TRUE(d.invoke_handler("later", Json::object(), keep));
    ASSERT_TRUE(d.invoke_handler("later", Json::object(), keep));
    // Without this wait the pool could begin to shut down before "hold" had started, and then it
    // might be cancelled like the others.
    started.get_future().wait();
    // The held call ends only once the pool is already going; the two behind it never start.
    opener = std::thread([&] {
      // The delay gives this thread time to leave the block and enter the pool's destructor while
      // the held call is still blocked.
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      release.set_value();
    });
  }
  opener.join();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].value(), "held");
  for (int i : {1, 2}) {
    ASSERT_FALSE(answers[i]);
    EXPECT_TRUE(answers[i].error().starts_with("task ") && answers[i].error().ends_with(" was cancelled"))
        << answers[i].error();
  }
  // Each cancelled call is named by its own task, so the two sentences must differ.
  EXPECT_NE(answers[1].error(), answers[2].error());
}

TEST(Dispatcher, MatchesNamesExactly) {
  WorkPool pool(1);
  Dispatcher d(pool);
  d.add(kRows);
  bool replied = false;
  for (const char* name : {"Echo", "echo ", "ech", "echoo", "", "e"}) {
    EXPECT_FALSE(d.invoke_handler(name, Json::object(), [&](CommandResult) { replied = true; })) << name;
  }
  // A refused name returns false and leaves the reply uncalled, so the caller has to answer for
  // itself.
  EXPECT_FALSE(replied);
}

// Keys typed one call each must reach the terminal as typed, even when an early one
// is slow and the pool has idle workers to start the later ones.
TEST(Dispatcher, InOrderCommandsRunOneAfterAnotherInArrivalOrder) {
  std::mutex mutex;
  std::string typed;
  int running = 0;
  bool overlapped = false;
  const CommandRow rows[] = {
      {"type", "",
       [&](const Json& args) -> CommandResult {
         {
           std::lock_guard lock(mutex);
           // The count goes up on entry and down on exit, so a value above 1 means two handlers
           // were inside at the same time.
           overlapped |= ++running > 1;
         }
         const std::string key = args.at("key").get<std::string>();
         // The sleep is outside the lock. If the keys ran side by side, the "c" after the first
         // return could be added during these 30 ms and the text would come out as "lsc" and so
         // on.
         if (key == "\r") std::this_thread::sleep_for(std::chrono::milliseconds(30));
         std::lock_guard lock(mutex);
         typed += key;
         --running;
         return Json(nullptr);
       },
       Arm::in_order},
  };
  WorkPool pool(8);
  Dispatcher d(pool);
  d.add(rows);
  const std::string text = "ls\rcd src\rmake -j8\r";
  std::promise<void> last;
  for (std::size_t i = 0; i < text.size(); ++i)
    d.invoke_handler("type", Json{{"key", std::string(1, text[i])}}, [&, i](CommandResult) {
      // Only the reply to the last key ends the wait. Had it overtaken others, the text compared
      // below would be short or out of order.
      if (i + 1 == text.size()) last.set_value();
    });
  ASSERT_EQ(last.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::lock_guard lock(mutex);
  EXPECT_EQ(typed, text);
  EXPECT_FALSE(overlapped);
}

TEST(DispatcherDeathTest, ANameDeclaredTwiceAborts) {
  WorkPool pool(1);
  Dispatcher d(pool);
  d.add(kRows);
  // The death check runs the call in a child process, so the abort does not end the test program.
  // The span of one row adds only "echo" a second time.
  EXPECT_DEATH(d.add(std::span(kRows, 1)), "declared twice");
}

}  // namespace
}  // namespace bm::app::shell
