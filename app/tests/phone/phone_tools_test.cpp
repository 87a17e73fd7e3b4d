// The phone tools through the stand-in phone's sealed exchange with a real phone host:
// headquarters orders with photos uploaded in pieces, their history, memory and pictures.
#include "phone/phone_tools.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "bot/hq/hq_memory.h"
#include "bot/hq/hq_order.h"
#include "bot/hq/hq_run_lock.h"
#include "bot/hq_images.h"
#include "phone/phone_data.h"
#include "phone/phone_uploads.h"
#include "phone_fixture.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"

namespace bm::app::phone_tools {
namespace {

namespace fs = std::filesystem;
using bm::testing::PhoneAnswer;
using bm::testing::ScopedEnv;

// The smallest PNG: its signature and an IHDR chunk are all the picture store looks at.
std::string png(char tag = 'a') {
  std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x02\0\0\0", 29);
  bytes += std::string(16, tag);
  return bytes;
}

TEST(PhoneToolShapes, SegmentsBodiesNumbersAndAuthors) {
  const std::pair<const char*, std::string> segments[] = {
      {"a%2Fb", "a/b"}, {"a+b", "a+b"}, {"x&y", "x"}, {"a%26b", "a&b"}, {"%41", "A"}, {"", ""}, {"%FF", "\xEF\xBF\xBD"},
  };
  for (const auto& [raw, text] : segments) EXPECT_EQ(decode_path_segment(raw), text) << raw;

  EXPECT_EQ(body_object(""), Json::object());
  EXPECT_EQ(body_object(R"({"b":1,"a":2})")->dump(), R"({"b":1,"a":2})") << "keys stay in document order";
  for (const char* bad : {"   ", "[1]", "\"text\"", "{", "{} {}"}) EXPECT_FALSE(body_object(bad)) << bad;

  const std::pair<const char*, std::optional<std::int64_t>> signed_cases[] = {
      {"42", 42},
      {"-0", 0},
      {"+7", 7},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"1 ", std::nullopt},
      {"0x1", std::nullopt},
  };
  for (const auto& [text, value] : signed_cases) EXPECT_EQ(parse_signed_decimal(text), value) << text;
  const std::pair<const char*, std::optional<std::uint64_t>> unsigned_cases[] = {
      {"18446744073709551615", 18446744073709551615ull},
      {"+3", 3},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, value] : unsigned_cases) EXPECT_EQ(parse_unsigned_decimal(text), value) << text;

  std::string long_name;
  for (int i = 0; i < 80; ++i) long_name += "폰";
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "폰";
  EXPECT_EQ(phone_change_author(long_name), "phone '" + sixty + "'") << "cut by characters, not bytes";
  {
    ScopedEnv english("BRINDLEMOR_LANGUAGE", "en");
    EXPECT_EQ(no_such_mail_reply().body, R"({"error":"There is no such mail."})");
  }
  ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
  EXPECT_EQ(no_such_mail_reply().status, 404);
  EXPECT_EQ(no_such_mail_reply().body, R"({"error":"해당 메일이 없습니다."})");
}

TEST(PhoneToolShapes, APictureOverTwentyMegabytesIsNotStaged) {
  bm::testing::TempDir data{"bm-phone-tools"};
  fs::path exact = data.path() / "exact.png";
  {
    std::ofstream out(exact, std::ios::binary);
    out << png();
  }
  fs::resize_file(exact, bot::kMaxPictureBytes);
  auto kept = stage_hq_picture_file(data.path(), exact);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_TRUE(bot::picture_path(data.path(), *kept));

  fs::resize_file(exact, bot::kMaxPictureBytes + 1);
  EXPECT_EQ(stage_hq_picture_file(data.path(), exact).error(), "The picture is over 20 MB.");
  auto missing = stage_hq_picture_file(data.path(), data.path() / "gone.png");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Could not read the picture: ")) << missing.error();
}

class PhoneToolsTest : public bm::phone::testing::PhoneHostTest {
 protected:
  ScopedEnv english{"BRINDLEMOR_LANGUAGE", "en"};
  // Orders in words are answered at once by the rules, so no job outlives the test.
  ScopedEnv engine_off{"BRINDLEMOR_HQ_ENGINE", "off"};

  void SetUp() override {
    PhoneHostTest::SetUp();
    phone_data::install_phone_routes();
    pair();
  }
  fs::path data() const { return dir.path(); }
  PhoneAnswer call(const std::string& method, const std::string& path, const std::string& body = "") {
    return exchange({method, path, phone->auth_headers(), body});
  }
  static std::string error_of(const PhoneAnswer& answer) { return answer.json().value("error", ""); }
  // A file sent up in two pieces, as the phone sends a photo; its upload id.
  std::string upload(const std::string& name, const std::string& bytes) {
    auto started = call("POST", "/uploads", Json{{"name", name}, {"size", bytes.size()}}.dump());
    EXPECT_EQ(started.status, 200) << started.body;
    std::string id = started.json().value("id", "");
    std::size_t half = bytes.size() / 2;
    EXPECT_EQ(call("POST", fmt::format("/uploads/{}?offset=0", id), bytes.substr(0, half)).status, 200);
    EXPECT_EQ(call("POST", fmt::format("/uploads/{}?offset={}", id, half), bytes.substr(half)).status, 200);
    EXPECT_TRUE(phone::staged_upload_path(host->uploads_folder, id)) << "the upload is whole";
    return id;
  }
  std::vector<std::int64_t> ids_of(const Json& orders) {
    std::vector<std::int64_t> out;
    for (const auto& order : orders) out.push_back(order["id"]);
    return out;
  }
};

TEST_F(PhoneToolsTest, OrdersInWordsAreTakenAndPagedNewestFirst) {
  bm::testing::LogSince log;
  std::vector<std::int64_t> taken;
  for (const char* text : {"first order", "  두 번째  ", "/hq/order spelled with its slash"}) {
    auto answer = call("POST", text[0] == '/' ? "/hq/order" : "hq/order?from=phone", Json{{"text", text}}.dump());
    ASSERT_EQ(answer.status, 200) << answer.body;
    Json order = answer.json();
    taken.push_back(order["id"]);
    EXPECT_EQ(Json::parse(bot::order_json(bot::read_hq_orders(data()).front())), order)
        << "the answer is the stored order";
  }
  EXPECT_TRUE(log.has("mobile: hq order from device " + host->account.devices.front().id + " (8 chars, 0 picture(s))"))
      << log.text();

  auto empty = call("POST", "/hq/order", R"({"text":"   "})");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(error_of(empty), "The order is empty.");
  for (const char* body : {"not json", R"({"text":5})", "[1]"})
    EXPECT_EQ(error_of(call("POST", "/hq/order", body)), "The order is empty.") << body;
  EXPECT_EQ(bot::read_hq_orders(data()).size(), 3u) << "a refused order writes nothing";

  std::vector<std::int64_t> newest(taken.rbegin(), taken.rend());
  struct Page {
    std::string query;
    std::vector<std::int64_t> ids;
    bool more;
  };
  const Page pages[] = {
      {"", newest, false},
      {"?limit=2", {newest[0], newest[1]}, true},
      {"?limit=0", {newest[0]}, true},
      {"?limit=abc", newest, false},
      {"?limit=-1", newest, false},
      {fmt::format("?before={}", newest[0]), {newest[1], newest[2]}, false},
      {fmt::format("?before={}&limit=1", newest[0]), {newest[1]}, true},
      {fmt::format("?before={}", taken[0]), {}, false},
      {"?before=x1", newest, false},
  };
  for (const auto& page : pages) {
    auto answer = call("GET", "/hq/history" + page.query);
    ASSERT_EQ(answer.status, 200) << page.query;
    Json reply = answer.json();
    std::vector<std::string> keys;
    for (auto& [key, value] : reply.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"orders", "hasMore", "total"}));
    EXPECT_EQ(ids_of(reply["orders"]), page.ids) << page.query;
    EXPECT_EQ(reply["hasMore"], page.more) << page.query;
    EXPECT_EQ(reply["total"], 3) << "the total ignores the bound";
  }
}

TEST_F(PhoneToolsTest, PhotosComeFromWholeUploadsOnlyAndAreUsedUp) {
  bm::testing::LogSince log;
  const std::string device = host->account.devices.front().id;
  std::string photo = upload("IMG_0001.png", png('p'));
  std::string note = upload("note.txt", "plain words, not a picture");

  // An unknown id, and any photo through another spelling of the route, which has no
  // upload store: refused, nothing staged, the uploads kept.
  for (auto [path, ids] : {std::pair{"/hq/order", Json::array({photo, "ffffffffffffffff"})},
                           std::pair{"/hq/order?x=1", Json::array({photo})},
                           std::pair{"//hq/order", Json::array({photo})}}) {
    auto refused = call("POST", path, Json{{"text", "look"}, {"uploads", ids}}.dump());
    EXPECT_EQ(refused.status, 404) << path;
    EXPECT_EQ(error_of(refused), "An attached photo did not reach this computer.") << path;
  }
  EXPECT_TRUE(log.has(fmt::format("mobile: device {} hq order refused: an attached photo is unknown or not whole",
                                  device)));
  EXPECT_TRUE(bot::read_hq_orders(data()).empty());
  EXPECT_TRUE(phone::staged_upload_path(host->uploads_folder, photo));

  // A file that is no picture is refused by the picture store; the photo before it stays
  // staged, and both uploads stay for another try.
  auto not_picture =
      call("POST", "/hq/order", Json{{"text", "look"}, {"uploads", Json::array({photo, note})}}.dump());
  EXPECT_EQ(not_picture.status, 400);
  EXPECT_EQ(error_of(not_picture), "Only PNG, JPEG, GIF and WebP pictures can be sent.");
  EXPECT_TRUE(bot::read_hq_orders(data()).empty());
  EXPECT_TRUE(phone::staged_upload_path(host->uploads_folder, note));

  // Numbers in the list are no uploads: a plain order.
  auto numbers = call("POST", "/hq/order", R"({"text":"count","uploads":[1,2]})");
  ASSERT_EQ(numbers.status, 200) << numbers.body;
  EXPECT_TRUE(numbers.json().value("images", Json::array()).empty());

  // The photo order: staged, stored with the order, its upload removed.
  ScopedEnv worker("BRINDLEMOR_ZOR", bm::testing::built_program("brindlemor-zor").c_str());
  auto taken = call("POST", "hq/order", Json{{"text", "사진 봐"}, {"uploads", Json::array({photo})}}.dump());
  ASSERT_EQ(taken.status, 200) << taken.body;
  Json order = taken.json();
  ASSERT_EQ(order["images"].size(), 1u) << order.dump();
  std::string name = order["images"][0];
  EXPECT_TRUE(bot::picture_path(data(), name));
  EXPECT_FALSE(fs::exists(host->uploads_folder / photo)) << "a used upload is removed";
  EXPECT_TRUE(fs::exists(host->uploads_folder / note)) << "an unused one stays";
  EXPECT_TRUE(log.has(fmt::format("mobile: hq order from device {} (4 chars, 1 picture(s))", device))) << log.text();
  // The worker the order started ends (no model answers here) before the folder goes.
  std::int64_t id = order["id"];
  auto ended = [&] {
    for (const auto& stored : bot::read_hq_orders(data()))
      if (stored.id == id) return stored.kind != "thinking" && !fs::exists(bot::hq_run_lock_path(data(), id));
    return false;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!ended() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(ended()) << "the order's job did not end";

  // The kept picture opens on the phone; names of any other form name none.
  auto picture = call("GET", "/hq/images/" + name);
  EXPECT_EQ(picture.status, 200);
  EXPECT_EQ(picture.body, png('p'));
  EXPECT_EQ(picture.type, "image/png");
  std::string stem = name.substr(0, 24);
  std::string upper = stem;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (std::string bad : {stem.substr(1) + ".png", upper + ".png", stem + ".jpeg", std::string("..%2F.orders.json"),
                          std::string(24, 'a') + ".png"}) {
    auto none = call("GET", "/hq/images/" + bad);
    EXPECT_EQ(none.status, 404) << bad;
    EXPECT_EQ(error_of(none), "No such picture.") << bad;
  }
  EXPECT_TRUE(log.has(fmt::format("mobile: device {} asked for an hq picture that is not kept", device)));
}

TEST_F(PhoneToolsTest, AMemoryIsForgottenByItsNumber) {
  bm::testing::LogSince log;
  std::vector<bot::Memo> memos;
  for (const char* text : {"likes short answers", "works from Seoul", "ships on Fridays"}) {
    auto memo = bot::remember_hq_memo(data(), text);
    ASSERT_TRUE(memo) << memo.error();
    memos.push_back(*memo);
  }
  auto forgot = call("DELETE", fmt::format("/hq/memory/{}", memos[1].id));
  ASSERT_EQ(forgot.status, 200) << forgot.body;
  Json expected = Json::array();
  for (const auto& memo : {memos[0], memos[2]})
    expected.push_back(Json{{"id", memo.id}, {"at", memo.at}, {"text", memo.text}});
  EXPECT_EQ(forgot.json(), Json({{"memory", expected}}));
  EXPECT_EQ(bot::read_hq_memos(data()).size(), 2u);
  const std::string device = host->account.devices.front().id;
  EXPECT_TRUE(log.has(fmt::format("mobile: hq memory {} forgotten from device {}", memos[1].id, device)));

  for (const char* bad : {"+", "", "one", "99999999999999999999"}) {
    auto refused = call("DELETE", std::string("/hq/memory/") + bad);
    EXPECT_EQ(refused.status, 400) << bad;
    EXPECT_EQ(error_of(refused), "Which memory?") << bad;
  }
  auto unknown = call("DELETE", "/hq/memory/777");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(error_of(unknown), "There is no memory 777.");
  EXPECT_TRUE(log.has(fmt::format("mobile: hq memory 777 forgotten from device {}", device)))
      << "the line comes before the removal, also when it fails";
  EXPECT_EQ(bot::read_hq_memos(data()).size(), 2u) << "a refusal changes nothing";
}

TEST_F(PhoneToolsTest, WhatNoToolTakesGoesOnToTheDataFeeds) {
  const std::pair<const char*, const char*> declined[] = {
      {"PUT", "/hq/history"}, {"get", "/hq/history"},      {"GET", "/hq/order"},
      {"GET", "/hq/history/x"}, {"POST", "/hq/memory/1"}, {"GET", "/nothing"},
  };
  for (const auto& [method, path] : declined) {
    EXPECT_FALSE(dispatch_phone_tool(data() / "mobile", "Test Mac", host->account.devices.front(), method, path, ""))
        << method << " " << path;
    auto answer = call(method, path);
    EXPECT_EQ(answer.status, 404) << method << " " << path;
    EXPECT_EQ(answer.body, R"({"error":"Not found."})") << method << " " << path;
  }
  // The leading slashes go; the source's parent is the data folder.
  auto reply = dispatch_phone_tool(data() / "mobile", "Test Mac", host->account.devices.front(), "GET",
                                   "///hq/history", "");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, R"({"orders":[],"hasMore":false,"total":0})");
}

}  // namespace
}  // namespace bm::app::phone_tools
