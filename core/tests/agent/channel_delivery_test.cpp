/*
 * Checks how a channel message reaches agent sessions: who receives it, how its text is worded,
 * how it is handed over and which sessions belong to a project. Recipients are worked out from the
 * channel, the sender and the mentions, and delivery then treats each one by its state. Busy
 * sessions find the message in their inbox, idle ones have it typed in, and sleeping ones are
 * woken with it. Typing and waking are replaced by callbacks here, while the inboxes and session
 * records are real files in temporary folders. The records that delivery returns are turned into
 * the report for the sender.
 */
#include "agent/channel_delivery.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <optional>

#include "agent/inbox.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/json.h"

namespace bm::agent {
namespace {

// Keeps the order of the entries, so the comparisons below check the order of recipients as well
// as who they are.
std::vector<std::string> names(const std::vector<SessionEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

TEST(ChannelDelivery, RecipientsAreTheDirectChannelsSessionAndEveryoneMentionedOnce) {
  // s1 and s2 sign with the same name apart from letter case, and the last value marks s1 as
  // asleep. s4 also answers to a second name.
  std::vector<SessionEntry> sessions = {
      {"s1", "Bolt", std::nullopt, true},   {"s2", "bolt", std::nullopt, false},
      {"s3", "builder", std::nullopt, false}, {"s4", "Quill", "BRI-7", false},
      {"s5", "ada", std::nullopt, false},
  };
  struct Case {
    const char* channel;
    const char* sender;
    const char* text;
    std::vector<std::string> to;
  } cases[] = {
      {"@Bolt", "ada", "hi", {"s2"}},                        // the awake one of two that sign as Bolt
      {"#@BOLT", "ada", "hi", {"s2"}},
      {"@ada", "ada", "note to self", {}},                   // only the sender signs so
      {"general", "ada", "@Builder please rebase", {"s3"}},
      {"general", "ada", "@builders! and @bolt", {"s1", "s2", "s3"}},  // names match as contained text
      {"general", "ada", "ask @bri-7 now", {"s4"}},
      {"general", "ada", "ask @BRI-7x now", {}},             // a second name needs a boundary
      {"general", "ada", "ask @BRI-7", {"s4"}},
      {"@Bolt", "ada", "@bolt again", {"s2", "s1"}},         // direct and mentioned: once each
      {"general", "ada", "no at sign", {}},
      {"general", "Bolt", "@bolt myself", {}},
  };
  // Mentioned sessions come in the order of the list, but the direct channel's session goes first:
  // "@bolt again" in @Bolt gives s2 and then s1. "@builders!" reaches s3 because it contains
  // "@builder".
  for (const auto& c : cases)
    EXPECT_EQ(names(message_recipients(sessions, c.channel, c.sender, c.text)), c.to) << c.channel << " " << c.text;
}

TEST(ChannelDelivery, TheHandedTextNamesTheChannelAndTheMessageAnswered) {
  // Fixes the language, since the expected sentences are the English ones.
  bm::testing::ScopedEnv language{"BRINDLEMOR_LANGUAGE", "en"};
  EXPECT_EQ(channel_message_text("Ship it?", "ada", "#general", std::nullopt),
            "[Brindlemor channel #general] ada: Ship it? (Answer with message_post to the channel \"general\").");
  // The @ turns the label into a DM, while the answer hint keeps it as part of the channel name.
  // Line breaks and runs of spaces in the quoted message shrink to single spaces, so the quote
  // stays on one line.
  EXPECT_EQ(channel_message_text("Yes", "ada", "@Bolt", RepliedMessage{120, "Bolt", "Ready\n to   ship?"}),
            "[Brindlemor DM Bolt] ada: Yes (a reply to message [120] by Bolt: \"Ready to ship?\") (Answer with "
            "message_post to the channel \"@Bolt\").");
}

TEST(ChannelDelivery, RunningSessionsGetTheMessageInTheirInboxAndTheReportSaysHow) {
  bm::testing::TempDir data{"delivery-data"};
  // Each session takes a different path: busy, idle, idle with failing typing, asleep, and asleep
  // with failing wake-up.
  std::vector<SessionEntry> to = {{"busy", "Bolt", std::nullopt, false},
                                  {"idle", "Quill", std::nullopt, false},
                                  {"stuck", "Vera", std::nullopt, false},
                                  {"asleep", "Moss", std::nullopt, true},
                                  {"gone", "Fern", std::nullopt, true}};
  std::vector<std::pair<std::string, std::string>> typed, woken;
  DeliveryOps ops;
  // The stuck session counts as idle, so typing is tried there first and the failure comes only
  // afterwards.
  ops.idle = [](const std::string& id) { return id != "busy"; };
  // The error returns before anything is recorded, so the typed list holds successful hand-overs
  // only.
  ops.type = [&](const std::string& id, std::string_view text) -> std::expected<void, std::string> {
    if (id == "stuck") return std::unexpected(std::string("the host did not answer"));
    typed.emplace_back(id, std::string(text));
    return {};
  };
  ops.wake = [&](const std::string& id, std::string_view text) -> std::expected<void, std::string> {
    if (id == "gone") return std::unexpected(std::string("no conversation to resume"));
    woken.emplace_back(id, std::string(text));
    return {};
  };
  bm::testing::LogSince log;
  auto records = deliver_channel_message(data.path(), {42, "hello there", "ada"}, "general", to, ops);
  ASSERT_EQ(records.size(), 5u);
  // Vera's failed typing reads the same as Bolt's busy state, because in both cases the message
  // ends up waiting in the inbox. Only the failed wake-up is reported as not delivered.
  EXPECT_EQ(delivery_report_text("general", records),
            " Queued for Bolt: it is busy and gets the message at its next tool call or turn."
            " Delivered to Quill: typed into its idle session now."
            " Queued for Vera: it is busy and gets the message at its next tool call or turn."
            " Delivered to Moss: its sleeping session was woken with it."
            " Not delivered to Fern: handing it over failed; it waits in the channel.");
  EXPECT_EQ(typed, (std::vector<std::pair<std::string, std::string>>{{"idle", "hello there"}}));
  EXPECT_EQ(woken, (std::vector<std::pair<std::string, std::string>>{{"asleep", "hello there"}}));
  auto inbox = [&](const char* id) { return take_inbox_messages(data / "sessions" / id); };
  EXPECT_EQ(inbox("busy").size(), 1u);
  EXPECT_EQ(inbox("idle").size(), 0u) << "typed messages leave the inbox";
  ASSERT_EQ(inbox("stuck").size(), 1u) << "a failed typing puts the message back";
  EXPECT_TRUE(log.has("message 42 queued for busy session busy (Bolt)"));
  EXPECT_TRUE(log.has("message 42 queued for busy session stuck (Vera)"));
  EXPECT_TRUE(log.has("message 42 in general not handed to sleeping session gone: no conversation to resume"));
  EXPECT_TRUE(log.has("message 42 in general by ada for Quill: Delivered"));

  // With no recipients, a direct channel still gets a sentence, naming the person without the
  // leading #@. An ordinary channel gets an empty text, as nobody in particular was addressed.
  EXPECT_EQ(delivery_report_text("#@Nobody", {}),
            " No running session signs as Nobody: the message waits in the channel, not delivered.");
  EXPECT_EQ(delivery_report_text("general", {}), "");
}

TEST(ChannelDelivery, TheProjectsSessionsAreThoseOfItsHub) {
  bm::testing::TempDir data{"delivery-sessions"};
  auto meta = [&](const char* id, Json record) {
    bm::testing::write_file(data / "sessions" / id / "meta.json", record.dump());
  };
  // The sessions' records hold the hub as a path string, which is what ties a session to its
  // project.
  std::string hub = (data / "hub" / "demo-1").string();
  meta("b", {{"author", "Bolt"}, {"hub", hub}, {"ticket", "BRI-3"}, {"slept", "2026-01-01"}});
  // The trailing slash must not make this a different hub, and an empty slept value means awake.
  meta("a", {{"author", "Ada"}, {"hub", hub + "/"}, {"slept", ""}});
  meta("c", {{"author", "Other"}, {"hub", (data / "hub" / "other-2").string()}});
  meta("d", {{"author", "Runner"}, {"hub", hub}, {"workflow", "nightly"}});
  meta("e", {{"hub", hub}});
  auto sessions = project_sessions(data.path(), hub);
  // Only a and b remain: c belongs to another hub, d carries a workflow, and e has no author to
  // sign with. Session a comes first although b's record was written first.
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].id, "a");
  EXPECT_FALSE(sessions[0].sleeping);
  // The ticket serves as the session's second name, and the last check finds it regardless of
  // letter case.
  EXPECT_EQ(sessions[1].second, "BRI-3");
  EXPECT_TRUE(sessions[1].sleeping);
  EXPECT_TRUE(session_answers_to(sessions[1], "bri-3"));
}

}  // namespace
}  // namespace bm::agent
