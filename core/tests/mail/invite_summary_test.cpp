/*
 * Pins down the text that summarize_calendar_invite makes from iCalendar data: a heading, then one
 * line for each known property that is present. Inputs range from no event at all to a full
 * request and a cancelled one with folded lines.
 */
#include "mail/invite_summary.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace bm::mail {
namespace {

// The text in before lands in the calendar but outside the event, where METHOD belongs. Both parts
// must bring their own line ends.
std::string event(std::string_view body, std::string_view before = "") {
  return std::string("BEGIN:VCALENDAR\r\n") + std::string(before) + "BEGIN:VEVENT\r\n" + std::string(body) +
         "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

TEST(InviteSummary, NothingWithoutAnEvent) {
  // A SUMMARY outside an event does not count. An event without known properties still gives the
  // bare heading, so the two cases stay distinct.
  EXPECT_EQ(summarize_calendar_invite("BEGIN:VCALENDAR\nSUMMARY:Lonely\nEND:VCALENDAR\n"), std::nullopt);
  EXPECT_EQ(summarize_calendar_invite(""), std::nullopt);
  EXPECT_EQ(summarize_calendar_invite(event("X-OTHER:1\r\n")), "[Calendar Invite]");
}

TEST(InviteSummary, FullRequestInPropertyOrder) {
  // The properties come in reverse, to show that the output order is fixed. An escaped comma turns
  // into a comma and an escaped line break into a blank, which keeps each property on one line.
  const std::string ics = event(
      "ORGANIZER;CN=\"Front Desk\":mailto:desk@example.com\r\n"
      "UID:abc-123\r\n"
      "STATUS:CONFIRMED\r\n"
      "LOCATION:Room 4\\, second floor\r\n"
      "DTEND;TZID=Asia/Seoul:20250115T103000\r\n"
      "DTSTART;TZID=\"Asia/Seoul\":20250115T093000\r\n"
      "SUMMARY:Review\\, plan\\nnext steps\r\n",
      "METHOD:REQUEST\r\n");
  EXPECT_EQ(summarize_calendar_invite(ics),
            "[Calendar Invite]\n"
            "method: request\n"
            "summary: Review, plan next steps\n"
            "start: 2025-01-15 09:30 (Asia/Seoul)\n"
            "end: 2025-01-15 10:30 (Asia/Seoul)\n"
            "location: Room 4, second floor\n"
            "status: CONFIRMED\n"
            "uid: abc-123\n"
            "organizer: Front Desk <desk@example.com>");
}

TEST(InviteSummary, DateForms) {
  struct Case {
    const char* line;
    // Seconds are dropped and a final Z becomes UTC. Without a T, the first eight digits give the
    // date and the rest is ignored; text that is no date is shown as it stands.
    const char* start;
  } cases[] = {
      {"DTSTART:20250115T093000Z", "start: 2025-01-15 09:30 UTC"},
      {"DTSTART;VALUE=DATE:20250115", "start: 2025-01-15"},
      {"DTSTART:20250115T0930", "start: 2025-01-15 09:30"},
      {"DTSTART:2025011509", "start: 2025-01-15"},
      {"DTSTART:soon", "start: soon"},
  };
  for (const auto& c : cases) {
    auto s = summarize_calendar_invite(event(std::string(c.line) + "\r\n"));
    ASSERT_TRUE(s) << c.line;
    EXPECT_EQ(*s, std::string("[Calendar Invite]\n") + c.start) << c.line;
  }
}

TEST(InviteSummary, CancelOrganizerFoldingAndFirstEventOnly) {
  // Unfolding removes the line break and one blank, so "Long" and " er title" join to "Longer
  // title". The first SUMMARY and METHOD win, STATUS is taken even from the nested alarm, and the
  // second event adds nothing. A CN equal to the address is not printed twice.
  const std::string ics =
      "METHOD:CANCEL\n"
      "BEGIN:VEVENT\n"
      "SUMMARY:Long\n"
      " er title\n"
      "SUMMARY:Second summary\n"
      "ORGANIZER;CN=desk@example.com:MAILTO:desk@example.com\n"
      "BEGIN:VALARM\n"
      "STATUS:TENTATIVE\n"
      "END:VALARM\n"
      "METHOD:PUBLISH\n"
      "END:VEVENT\n"
      "BEGIN:VEVENT\n"
      "LOCATION:Elsewhere\n"
      "END:VEVENT\n";
  EXPECT_EQ(summarize_calendar_invite(ics),
            "[Calendar Invite]\n"
            "method: cancel (this event is cancelled)\n"
            "summary: Longer title\n"
            "status: TENTATIVE\n"
            "organizer: desk@example.com");
  EXPECT_EQ(summarize_calendar_invite(event("ORGANIZER:mailto:a@example.com\n")),
            "[Calendar Invite]\norganizer: a@example.com");
}

}  // namespace
}  // namespace bm::mail
