/*
 * Checks the JSON form of WaitDetail in both directions. Each sample is written, compared as text,
 * read back and compared as a value; further tests feed the reader unusual but valid input and
 * then input it must refuse. The reader returns either a detail or an error message, so the tests
 * check for success before using the value.
 */
#include "system/wait_detail.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace bm::system {
namespace {
using ::testing::HasSubstr;

Json parse(const char* text) { return Json::parse(text); }

TEST(WaitDetailJson, WritesKindFirstThenFieldsInOrder) {
  struct {
    WaitDetail detail;
    const char* json;
  } cases[] = {
      {WaitDetail::CpuHigh{2.3, 2.0}, R"({"kind":"cpuHigh","loadPerCpu":2.3,"threshold":2.0})"},
      {WaitDetail::CoreLimit{4, 4, 8}, R"({"kind":"coreLimit","active":4,"limit":4,"cores":8})"},
      {WaitDetail::MemoryCap{2, 2, 8589934592}, R"({"kind":"memoryCap","active":2,"limit":2,"physical":8589934592})"},
      {WaitDetail::MemoryPressure{"critical"}, R"({"kind":"memoryPressure","pressure":"critical"})"},
      {WaitDetail::MemoryLow{1048576000, 6442450944, 1, 1},
       R"({"kind":"memoryLow","available":1048576000,"needed":6442450944,"active":1,"settling":1})"},
      {WaitDetail::QueueAhead{3, 1}, R"({"kind":"queueAhead","ahead":3,"room":1})"},
      {WaitDetail::After{{}}, R"({"kind":"after","tickets":[]})"},
      {WaitDetail::After{{"#12", "#14"}}, R"({"kind":"after","tickets":["#12","#14"]})"},
  };
  for (const auto& c : cases) {
    Json written = wait_detail_to_json(c.detail);
    // Comparing the dumped text and not parsed values also pins the key order, with kind first.
    EXPECT_EQ(written.dump(), c.json);
    auto back = wait_detail_from_json(written);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c.detail) << c.json;
  }
  // JSON has no way to write NaN or infinity, so null stands for both.
  EXPECT_EQ(wait_detail_to_json(WaitDetail::CpuHigh{NAN, INFINITY}).dump(),
            R"({"kind":"cpuHigh","loadPerCpu":null,"threshold":null})");
}

TEST(WaitDetailJson, ReadsTagAnywhereIgnoresUnknownKeysAndWidensIntegers) {
  auto low = wait_detail_from_json(parse(R"({"available":5,"needed":7,"active":1,"settling":0,"kind":"memoryLow"})"));
  ASSERT_TRUE(low);
  EXPECT_EQ(*low, WaitDetail(WaitDetail::MemoryLow{5, 7, 1, 0}));
  // Keys match by exact case: Ahead is an unknown key, so its string value causes no type error.
  auto ahead = wait_detail_from_json(parse(R"({"kind":"queueAhead","ahead":3,"room":1,"Ahead":"x"})"));
  ASSERT_TRUE(ahead);
  EXPECT_EQ(*ahead, WaitDetail(WaitDetail::QueueAhead{3, 1}));
  auto cpu = wait_detail_from_json(parse(R"({"kind":"cpuHigh","loadPerCpu":3,"threshold":2})"));
  ASSERT_TRUE(cpu);
  EXPECT_EQ(*cpu, WaitDetail(WaitDetail::CpuHigh{3.0, 2.0}));
  // Counts may be negative, so -1 is read here, whereas the refusal table rejects -1 for the byte
  // size in physical.
  auto negative = wait_detail_from_json(parse(R"({"kind":"coreLimit","active":-1,"limit":2,"cores":4})"));
  ASSERT_TRUE(negative);
  // An array is the positional form: the tag first, then the fields in order.
  auto array = wait_detail_from_json(parse(R"(["memoryPressure","warning"])"));
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, WaitDetail(WaitDetail::MemoryPressure{"warning"}));
}

TEST(WaitDetailJson, RefusesWhatIsNotADetail) {
  // 2147483648 is one more than a signed 32-bit integer holds, so it is an invalid value, while
  // 1.5 is the wrong type. With both active and cores absent, active is the one reported.
  struct {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"kind":"coreLimit","active":1,"limit":2})", "missing field `cores`"},
      {R"({"kind":"coreLimit","limit":2})", "missing field `active`"},
      {R"({"active":1})", "missing field `kind`"},
      {R"([])", "missing field `kind`"},
      {R"({"kind":"memoryCap","active":1,"limit":2,"physical":-1})", "invalid value"},
      {R"({"kind":"memoryCap","active":1,"limit":2,"physical":1.5})", "invalid type"},
      {R"({"kind":"coreLimit","active":2147483648,"limit":2,"cores":4})", "invalid value"},
      {R"({"kind":"after","tickets":[1]})", "invalid type"},
      {R"({"kind":"after","tickets":"#1"})", "invalid type"},
      {R"({"kind":"MemoryLow"})", "unknown variant `MemoryLow`"},
      {R"({"kind":"sleeping"})", "unknown variant"},
      {R"({"kind":3})", "invalid type"},
      {R"(["memoryPressure"])", "invalid length"},
      {R"(["memoryPressure","warning","again"])", "invalid length"},
      {R"("cpuHigh")", "invalid type"},
      {R"(null)", "invalid type"},
  };
  for (const auto& c : cases) {
    auto result = wait_detail_from_json(parse(c.json));
    ASSERT_FALSE(result) << c.json;
    // Only part of the message is matched, so the reader may add more detail around it.
    EXPECT_THAT(result.error(), HasSubstr(c.error)) << c.json;
  }
}

}  // namespace
}  // namespace bm::system
