// Requests typed into a session's terminal, and the record touches around them.
#include "agent/terminal_client_typing.h"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "agent/session_record.h"
#include "agent_test_support.h"
#include "support/temp_dir.h"
#include "system/log.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(OneLineRequest, DropsControlsAndFoldsLines) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"red \x1b[31mword\x1b[0m here", "red word here"},
      {"first line\r\n\tsecond", "first line second"},
      {"\x1b]0;title\x07text", "text"},
      {"keep \x1b]0;title never ends", "keep"},
      {"\x1b]0;t\x1b\\after", "after"},
      {"\x1bP dcs \x1b x \x1b\\ tail", "tail"},
      {"a\x1b(Bb", "ab"},
      {"a\x1b=b", "ab"},
      {"a\x1b\x01" "b", "ab"},
      {"a\xc2\x9b" "1;2mb", "ab"},
      {"a\xc2\x9d title\xc2\x9c" "b", "ab"},
      {"\x01\x02 \t \r\n \x7f", ""},
      {"a\tb\xe2\x80\xa8" "c", "a b c"},
      {"  \xe3\x80\x80wide  \n\n  lines \xe2\x82\xac ", "wide lines \xe2\x82\xac"},
      {"end\x1b", "end"},
  };
  for (const auto& c : cases) EXPECT_EQ(one_line_request(c.in), c.out) << c.in;
}

TEST(TypeRequest, SendsLineThenEnterAndCountsChars) {
  std::vector<std::string> sent;
  InputSender sender = [&](std::string_view bytes) -> std::expected<void, std::string> {
    sent.emplace_back(bytes);
    return {};
  };
  std::string before = read(system::log_dir() / "brindlemor.log");
  ASSERT_TRUE(type_request("S1", "fix \xe2\x82\xac\nnow", sender));
  EXPECT_EQ(sent, (std::vector<std::string>{"fix \xe2\x82\xac now", "\r"}));
  std::string log = read(system::log_dir() / "brindlemor.log").substr(before.size());
  EXPECT_NE(log.find("S1: 9 chars typed in as a request"), std::string::npos);

  sent.clear();
  ASSERT_TRUE(type_request("S2", "\x01\x02", sender));
  EXPECT_EQ(sent, (std::vector<std::string>{"", "\r"}));
  EXPECT_NE(read(system::log_dir() / "brindlemor.log").find("S2: 0 chars typed in as a request"), std::string::npos);

  // The first failure is given back as it is and nothing more is sent.
  sent.clear();
  InputSender failing = [&](std::string_view bytes) -> std::expected<void, std::string> {
    sent.emplace_back(bytes);
    return std::unexpected("Could not send that to the session.");
  };
  auto result = type_request("S3", "hi", failing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Could not send that to the session.");
  EXPECT_EQ(sent.size(), 1u);
}

// A sender that loses its place after the line goes on elsewhere with only the Enter,
// so a request taken over by another connection is neither lost nor typed twice.
TEST(TypeRequest, ATakenOverRequestGoesOnFromWhereItStopped) {
  std::vector<std::string> first, second;
  InputSender displaced = [&](std::string_view bytes) -> std::expected<void, std::string> {
    if (!first.empty()) return std::unexpected("Could not send that to the session.");
    first.emplace_back(bytes);
    return {};
  };
  InputSender taking_over = [&](std::string_view bytes) -> std::expected<void, std::string> {
    second.emplace_back(bytes);
    return {};
  };
  TypedPart done = TypedPart::nothing;
  ASSERT_FALSE(type_request("S4", "review this", displaced, &done));
  EXPECT_EQ(done, TypedPart::line);
  ASSERT_TRUE(type_request("S4", "review this", taking_over, &done));
  EXPECT_EQ(first, std::vector<std::string>{"review this"});
  EXPECT_EQ(second, std::vector<std::string>{"\r"});
  EXPECT_EQ(done, TypedPart::all);

  // A request that got nothing in is typed whole by the next connection.
  first.clear();
  second.clear();
  done = TypedPart::nothing;
  InputSender refusing = [&](std::string_view) -> std::expected<void, std::string> {
    return std::unexpected("gone");
  };
  ASSERT_FALSE(type_request("S5", "again", refusing, &done));
  EXPECT_EQ(done, TypedPart::nothing);
  ASSERT_TRUE(type_request("S5", "again", taking_over, &done));
  EXPECT_EQ(second, (std::vector<std::string>{"again", "\r"}));
}

class SessionRecords : public ::testing::Test {
 protected:
  bm::testing::TempDir data;
  void record(const std::string& id, const std::string& json) {
    fs::create_directories(data.path() / "sessions" / id);
    testing::write_file(data.path() / "sessions" / id / "meta.json", json);
  }
  fs::path meta(const std::string& id) { return data.path() / "sessions" / id / "meta.json"; }
};

TEST_F(SessionRecords, TouchKeepsKeyOrderAndLeavesOddRecordsAlone) {
  record("A", R"({"id":"A","lastActive":1,"started":2})");
  touch_session_activity(data.path(), "A");
  Json a = Json::parse(read(meta("A")));
  EXPECT_EQ((std::vector<std::string>{a.begin().key(), std::next(a.begin()).key(), std::next(a.begin(), 2).key()}),
            (std::vector<std::string>{"id", "lastActive", "started"}));
  EXPECT_GT(a["lastActive"].get<double>(), 1.0);
  EXPECT_NE(read(meta("A")).back(), '\n');
  EXPECT_NE(read(meta("A")).find("\n  \"id\""), std::string::npos);

  record("B", R"({"id":"B"})");
  touch_session_activity(data.path(), "B");
  Json b = Json::parse(read(meta("B")));
  EXPECT_EQ(std::next(b.begin()).key(), "lastActive");

  record("N", "null");
  touch_session_activity(data.path(), "N");
  EXPECT_EQ(Json::parse(read(meta("N"))).size(), 1u);

  for (std::string odd : {"[1,2]", "not json", "\"text\""}) {
    record("O", odd);
    touch_session_activity(data.path(), "O");
    EXPECT_EQ(read(meta("O")), odd);
  }
  touch_session_activity(data.path(), "missing");
  EXPECT_FALSE(fs::exists(data.path() / "sessions" / "missing"));
}

TEST_F(SessionRecords, AuthorAndRecentStarts) {
  double now = now_since_2001();
  record("A", fmt::format(R"({{"author":"bot","started":{}}})", now - 10));
  record("B", fmt::format(R"({{"author":"other","started":{}}})", now));
  record("C", fmt::format(R"({{"author":"late","lastActive":{}}})", now - 5));
  record("D", fmt::format(R"({{"author":"zero","started":0,"lastActive":{}}})", now));
  record("E", R"({"author":""})");
  EXPECT_EQ(session_author(data.path(), "A"), "bot");
  EXPECT_FALSE(session_author(data.path(), "E"));
  EXPECT_FALSE(session_author(data.path(), "none"));
  EXPECT_TRUE(recent_session_of_author(data.path(), "bot", 15));
  EXPECT_FALSE(recent_session_of_author(data.path(), "bot", 10));
  EXPECT_FALSE(recent_session_of_author(data.path(), "nobody", 1000));
  EXPECT_TRUE(recent_session_of_author(data.path(), "late", 15));
  EXPECT_FALSE(recent_session_of_author(data.path(), "zero", 15));
  bm::testing::TempDir empty;
  EXPECT_FALSE(recent_session_of_author(empty.path(), "bot", 15));
}

}  // namespace
}  // namespace bm::agent
