/*
 * Checks which step results yield left work: only a failed step whose leftWork marker gives both a
 * folder and a list of files, as an object or as a two-element array.
 */
#include "workflow/left_work.h"

#include <gtest/gtest.h>
#include <optional>

namespace bm::workflow {
namespace {

TEST(LeftWork, IsReadFromFailedStepsOnly) {
  struct {
    const char* what;
    const char* state;
    const char* marker;  // nullptr: no marker
    std::optional<hub::Found> want;
  } cases[] = {
      {"failed with an object", "failed", R"({"folder":"/w/7","files":["a.txt","b/c.md"],"note":1})",
       hub::Found{"/w/7", {"a.txt", "b/c.md"}}},
      {"failed with the array form", "failed", R"(["/w/8",[]])", hub::Found{"/w/8", {}}},
      {"succeeded", "succeeded", R"({"folder":"/w/7","files":[]})", std::nullopt},
      {"no marker", "failed", nullptr, std::nullopt},
      {"a marker of another form", "failed", R"("/w/7")", std::nullopt},
      {"a marker without files", "failed", R"({"folder":"/w/7"})", std::nullopt},
  };
  for (const auto& c : cases) {
    StepResult result;
    result.state = c.state;
    // Without a marker the key stays absent. Unknown keys such as note are ignored, and an empty
    // list of files still counts as left work.
    if (c.marker) result.extra.set("leftWork", Json::parse(c.marker));
    EXPECT_EQ(left_work_state(result), c.want) << c.what;
  }
}

}  // namespace
}  // namespace bm::workflow
