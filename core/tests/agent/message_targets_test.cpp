/*
 * Checks who receives a chat message and which agents can be written to at all. The first test
 * hands a fixed list of targets to the addressing step, which picks recipients from the channel
 * name and the text. The second builds such a list from session records on disk, with a callback
 * in place of the check for a running host. Both compare ids in order, so the order of the results
 * is part of what is tested.
 */
#include "agent/message_targets.h"

#include <gtest/gtest.h>
#include <optional>

#include "support/files.h"
#include "support/temp_dir.h"
#include "system/json.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> ids(const std::vector<MessageTarget>& list) {
  std::vector<std::string> out;
  for (const auto& t : list) out.push_back(t.id);
  return out;
}

TEST(MessageTargets, AddressedByNameTicketOrTheDirectChannel) {
  // The third field says whether the agent is asleep. Two agents share a name apart from its case,
  // and `BRI-7` is the beginning of `BRI-70`, so the cases can tell a loose match from an exact
  // one.
  std::vector<MessageTarget> targets = {
      {"s1", "Bolt", true, std::nullopt, 0}, {"s2", "bolt", false, std::nullopt, 0},
      {"s3", "Quill", false, "BRI-7", 0},    {"s4", "Claude 3F2A", true, "BRI-70", 0},
  };
  struct Case {
    const char* channel;
    const char* text;
    std::vector<std::string> to;
  } cases[] = {
      {"general", "no mention here", {}},
      {"general", "@BOLTER look", {"s1", "s2"}},           // a name is a plain part of the text
      {"general", "ask @bri-7, please", {"s3"}},           // a comma after the ticket addresses
      {"general", "ask @bri-7 now", {"s3"}},
      {"general", "ask @bri-70", {"s4"}},                  // a further digit is another ticket
      {"general", "ask @bri-7x", {}},
      {"@Bolt", "hi", {"s2"}},                             // the live one of two
      {"#@bri-70", "hi @Quill", {"s4"}},                   // mentions address nobody in a direct channel
      {"@Nobody", "hi @Quill", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(addressed_targets(targets, c.channel, c.text)), c.to) << c.channel << " " << c.text;
  EXPECT_TRUE(is_direct_channel("#@x"));
  EXPECT_FALSE(is_direct_channel("general"));
}

TEST(MessageTargets, ListsTheProjectsSleepingAndLiveAgentsNewestFirst) {
  bm::testing::TempDir data("bm-targets");
  bm::testing::TempDir project("bm-shop");
  bm::testing::TempDir other("bm-other");
  auto session = [&](const std::string& id, Json meta) {
    bm::testing::write_file(data.path() / "sessions" / id / "meta.json", meta.dump());
  };
  std::string here = project.path().string();
  session("a1", {{"project", here}, {"engine", "claude"}, {"kind", "Claude"}, {"author", "Bolt"}, {"lastActive", 10.0}, {"slept", "x"}});
  session("b2", {{"project", here}, {"engine", "codex"}, {"kind", "Codex"}, {"lastActive", 30.0}, {"ticket", "BRI-4"}});
  session("c3", {{"project", here}, {"engine", "claude"}, {"kind", "Claude"}, {"author", "Dead"}, {"lastActive", 50.0}});
  // Asleep and the most recently active, yet left out: a shell is no agent that could read a
  // message.
  session("d4", {{"project", here}, {"engine", "shell"}, {"kind", "Shell"}, {"lastActive", 60.0}, {"slept", "x"}});
  session("e5", {{"project", other.path().string()}, {"engine", "claude"}, {"author", "Elsewhere"}, {"slept", "x"}});
  // Written after a1 with the same last activity of 10, but expected before it: equal times are
  // ordered by id.
  session("a0", {{"project", here}, {"engine", "claude"}, {"kind", "Claude"}, {"author", "Twin"}, {"lastActive", 10.0}, {"slept", "x"}});
  bm::testing::write_file(data.path() / "sessions" / "broken" / "meta.json", "{not json");
  // Only b2 has a live host; c3 is neither asleep nor running.
  auto live = [&](const fs::path& socket) { return socket.parent_path().filename() == "b2"; };
  auto list = list_message_targets(data.path(), project.path(), live);
  ASSERT_EQ(ids(list), (std::vector<std::string>{"b2", "a0", "a1"}));
  // Without an author in the record, the name is put together from the kind and the id.
  EXPECT_EQ(list[0].name, "Codex b2");
  EXPECT_EQ(list[0].ticket, "BRI-4");
  EXPECT_FALSE(list[0].asleep);
  EXPECT_TRUE(list[2].asleep);
  // A data folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(list_message_targets(data.path() / "missing", project.path(), live).empty());
}

}  // namespace
}  // namespace bm::agent
