#include "hub/app_events.h"

#include <gtest/gtest.h>

#include <chrono>

#include "hub/hub_paths.h"
#include "record_test_support.h"
#include "support/temp_dir.h"
#include "system/json.h"
#include "system/json_writer.h"

namespace bm::hub {
namespace {

namespace fs = std::filesystem;

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A log holding one earlier event of the source, `ago` seconds before now (negative: stamped ahead).
void seed(const fs::path& hub, std::string_view source, double ago, std::string_view ref = "") {
  Json e = {{"id", 1}, {"time", now_seconds() - ago}, {"topic", "deploy.done"}, {"source", source}, {"message", "m"}};
  if (!ref.empty()) e["ref"] = ref;
  bm::testing::write_bytes(hub / kEventsFolder / kEventsFile, bm::system::json_text(e) + "\n");
}

TEST(AppEvents, OnlyAppEventsAreKeptOnceWithinAMinute) {
  struct Case {
    const char* source;
    double ago;
    const char* old_ref;
    const char* new_ref;
    bool kept_once;
  } cases[] = {
      {"app", 30, "", "", true},           {"app", -20, "", "", true},  // a future stamp counts too
      {"app", 61, "", "", false},          {"app", 5, "#4", "#4", true},
      {"app", 5, "#4", "#5", false},       {"app", 5, "", "#4", false},
      {"deeplink", 1, "", "", false},      {"workflow:3", 1, "", "", false},
      {"bot", 1, "", "", false},
  };
  for (const auto& c : cases) {
    bm::testing::TempDir data{"events"};
    fs::path hub = data.path() / "hub" / "site-0a1b2c3d";
    seed(hub, c.source, c.ago, c.old_ref);
    auto id = append_hub_event(hub, "deploy.done", "m", c.new_ref, "", c.source);
    SCOPED_TRACE(std::string(c.source) + " " + std::to_string(c.ago));
    if (c.kept_once) {
      EXPECT_EQ(id, std::unexpected(std::string(kRepeatedEvent)));
    } else {
      ASSERT_TRUE(id.has_value()) << id.error();
      EXPECT_EQ(*id, 2u);
    }
  }
}

TEST(AppEvents, AnEmptyMessageIsRefusedAndNothingIsWritten) {
  bm::testing::TempDir data{"events"};
  fs::path hub = data.path() / "hub" / "site-0a1b2c3d";
  EXPECT_FALSE(append_hub_event(hub, "t", " \n\t", "", "", "app").has_value());
  EXPECT_FALSE(fs::exists(hub / kEventsFolder / kEventsFile));
}

}  // namespace
}  // namespace bm::hub
