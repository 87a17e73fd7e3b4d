// The phone tools through the stand-in phone's sealed exchange with a real phone host:
// headquarters orders with photos uploaded in pieces, their history, memory and pictures.
#include "phone/phone_tools.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "bot/hq/hq_memory.h"
#include "bot/hq/hq_order.h"
#include "bot/hq/hq_run_lock.h"
#include "bot/hq_images.h"
#include "crm/contacts_db.h"
#include "crm/crm_records.h"
#include "hub/hub_folders.h"
#include "hub/issue_store.h"
#include "mail/accounts.h"
#include "mail/mail_db.h"
#include "phone/phone_data.h"
#include "phone/phone_mail.h"
#include "phone/phone_uploads.h"
#include "phone_fixture.h"
#include "workflow/scheduled_tasks.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "system/text.h"

namespace bm::app::phone_tools {
namespace {

namespace fs = std::filesystem;
using bm::testing::PhoneAnswer;
using bm::testing::ScopedEnv;

// The smallest PNG: its signature and an IHDR chunk are all the picture store looks at.
std::string png(char tag = 'a') {
  // The length 29 must be given because the header contains zero bytes, at which a plain C string
  // would end. It is 8 bytes of signature, 4 of length, 4 of chunk name and 13 of header data for
  // a 1 by 1 picture. The 16 tag bytes bring the file to 45 and let two pictures differ.
  std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x02\0\0\0", 29);
  bytes += std::string(16, tag);
  return bytes;
}

TEST(PhoneToolShapes, SegmentsBodiesNumbersAndAuthors) {
  // A plus sign stays a plus, unlike in a query. A bare & ends the segment, but %26 survives
  // because the cut comes before the decoding. A byte that is not valid UTF-8 turns into U+FFFD.
  const std::pair<const char*, std::string> segments[] = {
      {"a%2Fb", "a/b"}, {"a+b", "a+b"}, {"x&y", "x"}, {"a%26b", "a&b"}, {"%41", "A"}, {"", ""}, {"%FF", "\xEF\xBF\xBD"},
  };
  for (const auto& [raw, text] : segments) EXPECT_EQ(decode_path_segment(raw), text) << raw;

  // An empty body stands for an empty object, so routes can be called without one. A body of
  // blanks gets no such treatment and is refused below, as are arrays, plain strings and two
  // documents in a row.
  EXPECT_EQ(body_object(""), Json::object());
  EXPECT_EQ(body_object(R"({"b":1,"a":2})")->dump(), R"({"b":1,"a":2})") << "keys stay in document order";
  for (const char* bad : {"   ", "[1]", "\"text\"", "{", "{} {}"}) EXPECT_FALSE(body_object(bad)) << bad;

  // One optional sign followed by nothing but digits, over the full 64-bit range. One past the
  // maximum yields nothing instead of wrapping, and a trailing blank or a hex prefix spoils the
  // whole text.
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
  // The unsigned reader accepts a plus but no minus, and stops at 2^64 - 1.
  const std::pair<const char*, std::optional<std::uint64_t>> unsigned_cases[] = {
      {"18446744073709551615", 18446744073709551615ull},
      {"+3", 3},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, value] : unsigned_cases) EXPECT_EQ(parse_unsigned_decimal(text), value) << text;

  // Each of these characters takes 3 bytes in UTF-8. The 80 characters are 240 bytes and the kept
  // 60 are 180, so a limit counted in bytes would give a much shorter name.
  std::string long_name;
  for (int i = 0; i < 80; ++i) long_name += "폰";
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "폰";
  EXPECT_EQ(phone_change_author(long_name), "phone '" + sixty + "'") << "cut by characters, not bytes";
  {
    // The inner block ends the English setting before the Korean one starts. The same call then
    // answers in the other language, so the language is looked up per reply.
    ScopedEnv english("BRINDLEMOR_LANGUAGE", "en");
    EXPECT_EQ(no_such_mail_reply().body, R"({"error":"There is no such mail."})");
  }
  ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
  EXPECT_EQ(no_such_mail_reply().status, 404);
  EXPECT_EQ(no_such_mail_reply().body, R"({"error":"해당 메일이 없습니다."})");
}

// Checks both sides of the limit: a file of exactly the maximum size is kept, one byte more is
// refused.
TEST(PhoneToolShapes, APictureOverTwentyMegabytesIsNotStaged) {
  bm::testing::TempDir data{"bm-phone-tools"};
  fs::path exact = data.path() / "exact.png";
  {
    std::ofstream out(exact, std::ios::binary);
    out << png();
  }
  // Growing the file keeps its PNG header at the front, so it still counts as a picture and the
  // size is the only thing that changes.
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

// Requests here travel the whole way from the paired phone to the host and back. The two
// environment settings are members, so they are in place before SetUp runs and are undone after
// the test body.
class PhoneToolsTest : public bm::phone::testing::PhoneHostTest {
 protected:
  ScopedEnv english{"BRINDLEMOR_LANGUAGE", "en"};
  // Orders in words are answered at once by the rules, so no job outlives the test.
  ScopedEnv engine_off{"BRINDLEMOR_HQ_ENGINE", "off"};

  // After pairing, the first device in the host's account is this phone; the tests take their
  // expected device id from there.
  void SetUp() override {
    PhoneHostTest::SetUp();
    phone_data::install_phone_routes();
    pair();
  }
  fs::path data() const { return dir.path(); }
  // Sends the path as written, without tidying it, because several tests depend on an unusual
  // spelling reaching the host. Each call gets its own login headers from the phone.
  PhoneAnswer call(const std::string& method, const std::string& path, const std::string& body = "") {
    return exchange({method, path, phone->auth_headers(), body});
  }
  // Gives an empty string when the reply has no error, so a comparison with an expected sentence
  // also fails on an unexpected success.
  static std::string error_of(const PhoneAnswer& answer) { return answer.json().value("error", ""); }
  // A file sent up in two pieces, as the phone sends a photo; its upload id.
  std::string upload(const std::string& name, const std::string& bytes) {
    // The full size is announced first, and the returned id names the upload in the calls that
    // follow.
    auto started = call("POST", "/uploads", Json{{"name", name}, {"size", bytes.size()}}.dump());
    EXPECT_EQ(started.status, 200) << started.body;
    std::string id = started.json().value("id", "");
    // Half is both the length of the first piece and the offset of the second. For the 45-byte
    // test picture the pieces are 22 and 23 bytes, so an odd size is covered.
    std::size_t half = bytes.size() / 2;
    EXPECT_EQ(call("POST", fmt::format("/uploads/{}?offset=0", id), bytes.substr(0, half)).status, 200);
    EXPECT_EQ(call("POST", fmt::format("/uploads/{}?offset={}", id, half), bytes.substr(half)).status, 200);
    EXPECT_TRUE(phone::staged_upload_path(host->uploads_folder, id)) << "the upload is whole";
    return id;
  }
  // Keeps the order of the reply, so comparing the result checks the sorting as well as the
  // selection. The mail tests use it for message lists too.
  std::vector<std::int64_t> ids_of(const Json& orders) {
    std::vector<std::int64_t> out;
    for (const auto& order : orders) out.push_back(order["id"]);
    return out;
  }
};

// Takes three orders through two spellings of the route, then reads them back in pages.
TEST_F(PhoneToolsTest, OrdersInWordsAreTakenAndPagedNewestFirst) {
  bm::testing::LogSince log;
  std::vector<std::int64_t> taken;
  for (const char* text : {"first order", "  두 번째  ", "/hq/order spelled with its slash"}) {
    // Texts beginning with a slash go to the path with a leading slash, the others to one without
    // it and with a query. Orders in words work through both.
    auto answer = call("POST", text[0] == '/' ? "/hq/order" : "hq/order?from=phone", Json{{"text", text}}.dump());
    ASSERT_EQ(answer.status, 200) << answer.body;
    Json order = answer.json();
    taken.push_back(order["id"]);
    // The front of the stored list is the newest order, so the comparison has to happen inside the
    // loop, before the next one arrives.
    EXPECT_EQ(Json::parse(bot::order_json(bot::read_hq_orders(data()).front())), order)
        << "the answer is the stored order";
  }
  // This is the second order: four characters between two blanks on each side. The logged count of
  // 8 is therefore taken in characters and before trimming.
  EXPECT_TRUE(log.has("mobile: hq order from device " + host->account.devices.front().id + " (8 chars, 0 picture(s))"))
      << log.text();

  auto empty = call("POST", "/hq/order", R"({"text":"   "})");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(error_of(empty), "The order is empty.");
  // A body that cannot be read and a text that is not a string end in the same refusal as a blank
  // order.
  for (const char* body : {"not json", R"({"text":5})", "[1]"})
    EXPECT_EQ(error_of(call("POST", "/hq/order", body)), "The order is empty.") << body;
  EXPECT_EQ(bot::read_hq_orders(data()).size(), 3u) << "a refused order writes nothing";

  // The ids were collected oldest first, and the history answers newest first.
  std::vector<std::int64_t> newest(taken.rbegin(), taken.rend());
  struct Page {
    std::string query;
    std::vector<std::int64_t> ids;
    bool more;
  };
  // A limit of 0 is raised to 1, while a negative or unreadable limit or bound is ignored. The
  // bound itself is excluded: before the newest with limit 1 gives the middle order, and more is
  // true because the oldest remains. Before the oldest there is nothing, and nothing more.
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
    // The keys are collected in the order they arrive, so this check pins the order of the reply's
    // members and not only their presence.
    std::vector<std::string> keys;
    for (auto& [key, value] : reply.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"orders", "hasMore", "total"}));
    EXPECT_EQ(ids_of(reply["orders"]), page.ids) << page.query;
    EXPECT_EQ(reply["hasMore"], page.more) << page.query;
    EXPECT_EQ(reply["total"], 3) << "the total ignores the bound";
  }
}

// Follows two uploads through several refusals and one accepted order. Each refusal must leave the
// uploads and the order list as they were, since the later steps use the same photo again.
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
    // The first case has one good id beside an unknown one, so a single bad entry refuses the
    // whole order.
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
  // Both uploads are whole, so the lookup passes and the refusal is a 400 from the picture check,
  // not the 404 of a photo that never arrived.
  EXPECT_EQ(not_picture.status, 400);
  EXPECT_EQ(error_of(not_picture), "Only PNG, JPEG, GIF and WebP pictures can be sent.");
  EXPECT_TRUE(bot::read_hq_orders(data()).empty());
  EXPECT_TRUE(phone::staged_upload_path(host->uploads_folder, note));

  // Numbers in the list are no uploads: a plain order.
  auto numbers = call("POST", "/hq/order", R"({"text":"count","uploads":[1,2]})");
  ASSERT_EQ(numbers.status, 200) << numbers.body;
  // The default covers a reply without the member as well as one with an empty list.
  EXPECT_TRUE(numbers.json().value("images", Json::array()).empty());

  // The photo order: staged, stored with the order, its upload removed.
  ScopedEnv worker("BRINDLEMOR_ZOR", bm::testing::built_program("brindlemor-zor").c_str());
  // This path has no leading slash, yet the photo is found, unlike with the spellings refused
  // above.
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
  // The job counts as ended when its order has left the "thinking" state and its lock file is
  // gone. Checking the state alone could let the test remove the folder while the lock is still
  // held. An order missing from the list counts as not ended.
  auto ended = [&] {
    for (const auto& stored : bot::read_hq_orders(data()))
      if (stored.id == id) return stored.kind != "thinking" && !fs::exists(bot::hq_run_lock_path(data(), id));
    return false;
  };
  // The wait is bounded at 90 seconds on the steady clock, which a change of the system time does
  // not move.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!ended() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(ended()) << "the order's job did not end";

  // The kept picture opens on the phone; names of any other form name none.
  auto picture = call("GET", "/hq/images/" + name);
  EXPECT_EQ(picture.status, 200);
  // The bytes equal the original, so joining the two uploaded pieces and storing the result
  // changed nothing.
  EXPECT_EQ(picture.body, png('p'));
  EXPECT_EQ(picture.type, "image/png");
  std::string stem = name.substr(0, 24);
  std::string upper = stem;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // In turn: a stem one character short, the stem in capitals, another extension, an encoded path
  // leading out of the folder, and a well-formed name for which no picture is kept. They share one
  // reply, so the phone cannot tell a bad name from an absent picture.
  for (std::string bad : {stem.substr(1) + ".png", upper + ".png", stem + ".jpeg", std::string("..%2F.orders.json"),
                          std::string(24, 'a') + ".png"}) {
    auto none = call("GET", "/hq/images/" + bad);
    EXPECT_EQ(none.status, 404) << bad;
    EXPECT_EQ(error_of(none), "No such picture.") << bad;
  }
  EXPECT_TRUE(log.has(fmt::format("mobile: device {} asked for an hq picture that is not kept", device)));
}

// Removes the middle one of three memories, so the reply must keep the order of those on both
// sides of the gap.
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
  // The reply is the remaining list itself, with id, time and text for each, so the phone needs no
  // second request.
  Json expected = Json::array();
  for (const auto& memo : {memos[0], memos[2]})
    expected.push_back(Json{{"id", memo.id}, {"at", memo.at}, {"text", memo.text}});
  EXPECT_EQ(forgot.json(), Json({{"memory", expected}}));
  EXPECT_EQ(bot::read_hq_memos(data()).size(), 2u);
  const std::string device = host->account.devices.front().id;
  EXPECT_TRUE(log.has(fmt::format("mobile: hq memory {} forgotten from device {}", memos[1].id, device)));

  // None of these is a number that fits, the last one being too large for 64 bits. They are
  // refused with 400 before any lookup, while a well-formed number that is not found gives 404
  // below.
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

// Reads the snapshot once over an empty data folder and once over prepared projects, orders and a
// memory.
TEST_F(PhoneToolsTest, TheHeadquartersSnapshotShowsEverythingInOneReply) {
  auto empty = call("GET", "/hq");
  ASSERT_EQ(empty.status, 200) << empty.body;
  // The start and end are compared as raw text, which fixes the order of the members and their
  // empty values. The middle is left out, and its keys are checked by name below.
  const std::string quiet_tail =
      R"("mac":"Test Mac","unread":0,"alerts":{"waiting":[],"botAlerts":[],"merged":[],"offers":[]}})";
  EXPECT_TRUE(empty.body.starts_with(R"({"sections":[],"orders":[],"memory":[],"workflowSchedule":{"lastRunAt":null,)"))
      << empty.body;
  EXPECT_TRUE(empty.body.ends_with(quiet_tail)) << empty.body;
  const Json quiet = empty.json();
  std::vector<std::string> keys;
  for (const auto& [key, value] : quiet.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"sections", "orders", "memory", "workflowSchedule", "totalOrders",
                                            "hasMoreOrders", "tav", "chatModel", "mac", "unread", "alerts"}));
  EXPECT_EQ(quiet["totalOrders"], 0);
  EXPECT_EQ(quiet["hasMoreOrders"], false);

  // Two projects under no HQ, one with a mission held back from its merge and one that merged.
  const double now_2001 = unix_now() - 978307200.0;
  // Holds the hub folder names in the order shop, blog. They are needed later because alerts name
  // a project by its hub folder.
  std::vector<std::string> keys_of;
  for (const char* name : {"shop", "blog"}) {
    fs::path repo = data() / "repos" / name;
    fs::create_directories(repo);
    fs::path hub = hub::hub_folder_name(repo, data());
    ASSERT_TRUE(hub::create_hub_folder(hub, repo));
    keys_of.push_back(hub.filename().string());
  }
  fs::path shop = data() / "hub" / keys_of[0];
  // A running mission with a blocked reason is what should appear as waiting for the user. It was
  // updated a minute ago, the merged one below two minutes ago.
  bm::testing::write_file(shop / "missions" / "1.json",
                          Json{{"id", 1}, {"title", "Fix checkout"}, {"goal", "G"}, {"status", "running"},
                               {"blocked", "tests fail"}, {"updated", now_2001 - 60}}.dump());
  bm::testing::write_file(shop / "missions" / "2.json",
                          Json{{"id", 2}, {"title", "Add search"}, {"goal", "G"}, {"status", "merged"},
                               {"summary", "Search works"}, {"updated", now_2001 - 120}}.dump());
  std::vector<bot::Order> orders;
  // Builds 61 orders, newest first, one more than the snapshot carries. Their times run from 1001
  // to 1061 along with the ids.
  for (int id = 61; id >= 1; --id) {
    bot::Order order;
    order.id = id;
    order.at = 1000 + id;
    order.kind = "reply";
    order.text = "order " + std::to_string(id);
    order.reply = "answer";
    orders.push_back(order);
  }
  bot::write_hq_orders(data(), orders, 0);
  // The chat was last read at 1050. Orders 51 to 61 have later times, which makes the 11 unread
  // answers expected below.
  bm::testing::write_file(data() / "hqs" / ".read.json", R"({"at":1050})");
  ASSERT_TRUE(bot::remember_hq_memo(data(), "Ships on Fridays."));

  auto full = call("GET", "/hq");
  ASSERT_EQ(full.status, 200) << full.body;
  Json reply = full.json();
  // With no HQ set up, both projects fall into a single section whose id is empty.
  ASSERT_EQ(reply["sections"].size(), 1u);
  const Json& king = reply["sections"][0];
  EXPECT_EQ(king["id"], "");
  EXPECT_EQ(king["commander"], "king");
  EXPECT_EQ(king["blocked"], 1) << "the sums over its projects";
  ASSERT_EQ(king["projects"].size(), 2u);
  // The snapshot stops at 60 orders, while the total still counts 61, so order 1 is the one left
  // for the history route.
  EXPECT_EQ(reply["orders"].size(), 60u);
  EXPECT_EQ(reply["orders"][0]["id"], 61);
  EXPECT_EQ(reply["totalOrders"], 61);
  EXPECT_EQ(reply["hasMoreOrders"], true);
  EXPECT_EQ(reply["memory"][0]["text"], "Ships on Fridays.");
  EXPECT_EQ(reply["unread"], 11) << "answers given after the chat was last read";
  EXPECT_EQ(reply["mac"], "Test Mac");

  const Json& alerts = reply["alerts"];
  ASSERT_EQ(alerts["waiting"].size(), 1u) << alerts.dump();
  std::vector<std::string> waiting_keys;
  for (const auto& [key, value] : alerts["waiting"][0].items()) waiting_keys.push_back(key);
  // Fields that do not apply are sent as null instead of being left out, so the key list is the
  // same whatever the kind of alert. A mission held back from its merge has no session and no
  // question.
  EXPECT_EQ(waiting_keys, (std::vector<std::string>{"why", "project", "place", "title", "session", "mission",
                                                    "question", "at"}));
  EXPECT_EQ(alerts["waiting"][0]["why"], "notMerged");
  EXPECT_EQ(alerts["waiting"][0]["project"], keys_of[0]);
  EXPECT_EQ(alerts["waiting"][0]["title"], "Fix checkout");
  EXPECT_EQ(alerts["waiting"][0]["session"], nullptr);
  EXPECT_EQ(alerts["waiting"][0]["question"], nullptr);
  EXPECT_EQ(alerts["waiting"][0]["mission"], 1);
  ASSERT_EQ(alerts["merged"].size(), 1u) << alerts.dump();
  EXPECT_EQ(alerts["merged"][0]["title"], "Add search");
  EXPECT_EQ(alerts["merged"][0]["line"], "Search works");
  EXPECT_TRUE(alerts["botAlerts"].is_array());
  EXPECT_TRUE(alerts["offers"].is_array());
  // The list is compared whole with what was written, so marking an order as read or trimming the
  // list during the snapshot would show up here.
  EXPECT_TRUE(bot::read_hq_orders(data()) == orders) << "the snapshot writes nothing";
}

// The store is larger than the reply's limit, so the test can tell figures computed over the whole
// store from those computed over what is sent.
TEST_F(PhoneToolsTest, TheCrmPipelineShowsTheNewestRecordsAndCountsThemAll) {
  crm::CrmStore store;
  crm::Account acme;
  acme.id = "A1";
  acme.name = "Acme";
  acme.site = "acme.com";
  acme.updated = 5;
  // Beta copies Acme, then gets a later update time, which puts it first in the reply.
  crm::Account beta = acme;
  beta.id = "A2";
  beta.name = "Beta";
  beta.updated = 9;
  store.accounts = {acme, beta};
  // The update time equals the index, so D249 is the newest. Odd deals belong to Acme and even
  // ones to an account that does not exist. The first 200 start as qualified, the last 50 as
  // leads, before the edits below.
  for (int i = 0; i < 250; ++i) {
    crm::Deal deal;
    deal.id = fmt::format("D{}", i);
    deal.title = fmt::format("Deal {}", i);
    deal.account = i % 2 ? "A1" : "A9";
    deal.amount = 10;
    deal.stage = i < 200 ? "qualified" : "lead";
    deal.updated = i;
    store.deals.push_back(deal);
  }
  store.deals[249].stage = "Closed Won";  // a synonym: "won" on its card, "lead" in the totals
  store.deals[249].note = std::string(400, 'n') + std::string(600, 'x');
  // Two one-byte letters are replaced by one two-byte letter, leaving 1000 bytes but 999
  // characters. A cut at 300 bytes would keep only 299 characters, so the 300 expected below shows
  // that characters are counted.
  store.deals[249].note.replace(0, 2, "é");
  store.deals[249].close = 1'000'000'000.0;
  store.deals[248].stage = "proposal";
  // Each amount is a valid double, but the sum of two is beyond the largest one. JSON has no
  // infinity, so the totals of that stage are expected as null while each deal still shows its own
  // amount.
  store.deals[248].amount = 1e308;
  store.deals[247].stage = "proposal";
  store.deals[247].amount = 1e308;
  store.deals[1].stage = "someday";
  crm::Contact kim;
  kim.id = "C1";
  kim.name = "Kim";
  kim.email = "kim@acme.com";
  kim.role = "CTO";
  kim.account = "A1";
  kim.updated = 3;
  store.contacts = {kim};
  bm::testing::write_file(data() / "crm.json", crm::encode_crm_store(store));

  // 2032-09-09 01:46:40 UTC is still the 8th in Honolulu.
  ScopedEnv zone{"TZ", "Pacific/Honolulu"};
  bm::testing::LogSince log;
  auto answer = call("GET", "/crm");
  ASSERT_EQ(answer.status, 200) << answer.body;
  Json view = answer.json();
  std::vector<std::string> keys;
  for (auto it = view.begin(); it != view.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"mac", "stages", "deals", "contacts", "accounts"}));
  EXPECT_EQ(view["mac"], "Test Mac");
  // The log counts the 250 stored deals, not the 200 that were sent.
  EXPECT_TRUE(log.has("sent the CRM to a phone: 250 deal(s), 1 contact(s), 2 compan(ies)")) << log.text();

  ASSERT_EQ(view["stages"].size(), 6u);
  // Of the 50 leads, two became proposals and one got the synonym, which leaves 47. The synonym
  // and the unknown stage from D1 are added to them, so 49 deals of 10 make 490, weighted at a
  // tenth.
  EXPECT_EQ(view["stages"][0].dump(), R"({"stage":"lead","count":49,"amount":490.0,"weighted":49.0})")
      << "47 leads, the synonym and the unknown stage";
  // The 200 qualified deals less D1, whose stage was changed.
  EXPECT_EQ(view["stages"][1]["count"], 199);
  EXPECT_EQ(view["stages"][2]["amount"], nullptr) << "a sum past the largest number";
  EXPECT_EQ(view["stages"][2]["weighted"], nullptr);
  // The card of D249 says won, but the totals put it under lead, so this row stays at zero. A
  // stage without deals is still listed.
  EXPECT_EQ(view["stages"][4].dump(), R"({"stage":"won","count":0,"amount":0.0,"weighted":0.0})");

  ASSERT_EQ(view["deals"].size(), 200u);
  const Json& newest = view["deals"][0];
  EXPECT_EQ(newest["id"], "D249");
  EXPECT_EQ(newest["stage"], "won");
  // The phone gets the account's name in place of its id.
  EXPECT_EQ(newest["account"], "Acme");
  EXPECT_EQ(system::utf8_char_count(newest["note"].get<std::string>()), 300u);
  EXPECT_TRUE(newest["note"].get<std::string>().starts_with("é"));
  EXPECT_EQ(newest["close"], "2032-09-08") << newest.dump();
  EXPECT_EQ(view["deals"][1]["amount"], 1e308);
  // D247 has no closing date, and the member is left out instead of being sent empty.
  EXPECT_FALSE(view["deals"][2].contains("close"));
  // From D249 down, the 200th deal is D50; the 50 older ones are not sent.
  EXPECT_EQ(view["deals"][199]["id"], "D50");
  EXPECT_EQ(view["deals"][199]["account"], "") << "an account id no account has";

  EXPECT_EQ(view["contacts"].dump(),
            R"([{"id":"C1","name":"Kim","role":"CTO","account":"Acme","email":"kim@acme.com","phone":""}])");
  ASSERT_EQ(view["accounts"].size(), 2u);
  EXPECT_EQ(view["accounts"][0].dump(), R"({"id":"A2","name":"Beta","site":"acme.com","contacts":0,"deals":0})");
  // Acme's open deals: the odd ones but D1 (an unknown stage) and D249 (a synonym).
  EXPECT_EQ(view["accounts"][1]["deals"], 123);
  EXPECT_EQ(view["accounts"][1]["contacts"], 1);

  // The contacts are read fresh even while the rest of the store comes from its cache.
  crm::Contact lee = kim;
  lee.id = "C2";
  lee.name = "Lee";
  lee.updated = 4;
  // Only the contacts table is written here; crm.json stays as it was. Lee was updated after Kim
  // and so must come first.
  ASSERT_TRUE(crm::write_contacts_table(data(), {kim, lee}, [](std::string_view) { return std::string(); }));
  Json again = call("GET", "/crm").json();
  ASSERT_EQ(again["contacts"].size(), 2u);
  EXPECT_EQ(again["contacts"][0]["name"], "Lee");
}

TEST_F(PhoneToolsTest, WhatNoToolTakesGoesOnToTheDataFeeds) {
  // A wrong method, a method in lower case, a segment too many and an unknown path. Matching is
  // exact in each of these.
  const std::pair<const char*, const char*> declined[] = {
      {"PUT", "/hq/history"}, {"get", "/hq/history"},      {"GET", "/hq/order"},
      {"GET", "/hq/history/x"}, {"POST", "/hq/memory/1"}, {"GET", "/nothing"}, {"POST", "/hq"},
  };
  for (const auto& [method, path] : declined) {
    // Asked directly, the dispatcher returns nothing, which differs from an error reply: it lets
    // the host try the data feeds next. The 404 through the full exchange then comes from there.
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

TEST_F(PhoneToolsTest, ThePhoneWalksOnlyTheFoldersOfTheHomeFolder) {
  fs::path home = dir.path() / "home";
  // The home folder gets one project, one hidden folder and one link pointing outside it. The
  // project alone is expected in the listing; its .git folder is what sets the git flag.
  fs::create_directories(home / "code" / ".git");
  fs::create_directories(home / ".config");
  fs::create_directory_symlink(data() / "mobile", home / "phone-keys");
  // HOME points into the temporary folder, so the walk never depends on the home of whoever runs
  // the tests.
  ScopedEnv home_env("HOME", home.c_str());
  auto top = call("GET", "/folders");
  ASSERT_EQ(top.status, 200) << top.body;
  EXPECT_EQ(top.json()["entries"], Json::parse(R"([{"name":"code","path":"code","git":true,"added":false}])"));
  EXPECT_EQ(call("GET", "/folders?path=code").json()["name"], "code");
  // Going up, an absolute path in encoded form, a hidden folder and the link out of the home
  // folder get the same refusal. Hiding an entry from the listing is thus not the only barrier;
  // asking for it by name fails too.
  for (const char* refused : {"/folders?path=..", "/folders?path=%2Fetc", "/folders?path=.config",
                              "/folders?path=phone-keys"}) {
    auto answer = call("GET", refused);
    EXPECT_EQ(answer.status, 403) << refused;
    EXPECT_EQ(error_of(answer), "This folder can't be opened.") << refused;
  }
  EXPECT_EQ(call("GET", "/folders/x").body, R"({"error":"Not found."})");
}

// Mail rows written straight into the cache, as a sync leaves them.
struct MailRow {
  // Tests name only the fields they care about. Designated initialisers must follow the order of
  // declaration, so moving a field here can break the calls to add.
  std::string role = "inbox";
  std::string subject = "";
  std::string from_name = "";
  std::string from_addr = "bob@example.test";
  std::string to_addrs = "me@example.test";
  // Milliseconds in the cache; the phone gets seconds, so 3000 is read back as 3.0.
  std::int64_t date = 1000;
  int unread = 1;
  int starred = 0;
  std::string body = "";
  std::string html = "";
  std::string attachments = "[]";
};

class PhoneMailTest : public PhoneToolsTest {
 protected:
  // Writes the row and returns the id it expects the database to give, counted from 1 and not read
  // back. This holds while rows enter the test's fresh database through this method and nowhere
  // else.
  std::int64_t add(const MailRow& row) {
    static int uid = 0;
    auto db = mail::ensure_mail_schema(data());
    EXPECT_TRUE(db) << db.error();
    auto sql = fmt::format(
        "INSERT INTO messages (account_id, folder, role, uid, subject, from_name, from_addr, to_addrs, date_ms, "
        "snippet, body_text, body_html, attachments_json, unread, starred) VALUES ('acct-1', '{}', '{}', {}, {}, {}, "
        "{}, {}, {}, {}, {}, {}, {}, {}, {})",
        row.role, row.role, ++uid, quote(row.subject), quote(row.from_name), quote(row.from_addr),
        quote(row.to_addrs), row.date, quote("snip " + row.subject), quote(row.body), quote(row.html),
        quote(row.attachments), row.unread, row.starred);
    EXPECT_TRUE(db->exec(sql));
    return ++rows;
  }
  // Doubles single quotes as SQL requires, so it's becomes 'it''s' and mail texts may contain
  // them.
  static std::string quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  }
  // With sync=0 the list comes from the cache and no refresh is started, so the rows cannot change
  // under the test.
  std::vector<std::int64_t> listed(const std::string& query) {
    auto answer = call("GET", "/mail/messages?sync=0" + query);
    EXPECT_EQ(answer.status, 200) << query << " " << answer.body;
    return ids_of(answer.json()["messages"]);
  }
  std::int64_t rows = 0;
};

// Three inbox mails and one sent mail cover sorting, folders, filters and paging, and 48 more then
// fill a page.
TEST_F(PhoneMailTest, PagesOfAFolderAreReadFromTheCache) {
  std::int64_t old_unread = add({.subject = "old", .from_name = "   ", .date = 1000});
  std::int64_t read_one = add({.subject = "read", .from_name = "Bob", .date = 2000, .unread = 0, .starred = 1});
  std::int64_t newest = add({.subject = std::string(600, 's'), .date = 3000});
  std::int64_t sent = add({.role = "sent", .subject = "out", .to_addrs = "ann@example.test", .date = 2500, .unread = 0});

  struct Case {
    std::string query;
    std::vector<std::int64_t> ids;
  };
  // Folder names are matched exactly, so "Starred" falls back to the inbox while "starred"
  // filters. The unread filter has no effect on the sent folder, where the read mail is still
  // listed. An unreadable or negative offset counts as 0, and a search of blanks (+++) is no
  // search.
  const Case cases[] = {
      {"", {newest, read_one, old_unread}},
      {"&folder=inbox", {newest, read_one, old_unread}},
      {"&folder=Starred", {newest, read_one, old_unread}},
      {"&folder=starred", {read_one}},
      {"&folder=sent", {sent}},
      {"&folder=sent&unread=1", {sent}},
      {"&unread=1", {newest, old_unread}},
      {"&offset=1", {read_one, old_unread}},
      {"&offset=%2B2", {old_unread}},
      {"&offset=abc", {newest, read_one, old_unread}},
      {"&offset=-1", {newest, read_one, old_unread}},
      {"&q=read", {read_one}},
      {"&q=+++", {newest, read_one, old_unread}},
  };
  for (const auto& c : cases) EXPECT_EQ(listed(c.query), c.ids) << c.query;

  Json page = call("GET", "/mail/messages?sync=0").json();
  std::vector<std::string> keys;
  for (auto& [key, value] : page.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"more", "fetching", "messages"})) << "no server work was asked";
  EXPECT_EQ(page["more"], false);
  // The subject is cut from 600 to 500 characters. The snippet's limit is also 500 and includes
  // its "snip " prefix, hence 495 of the letter s.
  EXPECT_EQ(page["messages"][0],
            Json({{"id", newest}, {"from", "bob@example.test"}, {"subject", std::string(500, 's')},
                  {"snippet", "snip " + std::string(495, 's')}, {"date", 3.0}, {"unread", true}, {"starred", false},
                  {"sent", false}, {"account", "acct-1"}}));
  EXPECT_EQ(page["messages"][1]["from"], "Bob");
  EXPECT_EQ(page["messages"][2]["from"], "bob@example.test") << "a blank name gives the address";
  Json out = call("GET", "/mail/messages?sync=0&folder=sent").json()["messages"][0];
  // In the sent folder "from" shows the recipient, since the sender would be the user each time.
  EXPECT_EQ(out["from"], "ann@example.test");
  EXPECT_EQ(out["sent"], true);

  // The 200 characters are 600 bytes, so the limit is counted in characters; one more is refused.
  std::string korean;
  for (int i = 0; i < 200; ++i) korean += "메";
  EXPECT_EQ(call("GET", "/mail/messages?sync=0&q=" + korean).status, 200) << "200 characters pass";
  auto long_search = call("GET", "/mail/messages?sync=0&q=" + korean + "x");
  EXPECT_EQ(long_search.status, 400);
  EXPECT_EQ(error_of(long_search), "Search query is too long.");

  // With the three earlier mails the inbox has 51, so the first page of 50 is full and the second
  // holds one. The bulk mails carry the oldest date, and the sent mail is not counted.
  for (int i = 0; i < 48; ++i) add({.subject = fmt::format("bulk {}", i), .date = 500});
  EXPECT_EQ(call("GET", "/mail/messages?sync=0").json()["more"], true) << "a full page says more";
  Json second = call("GET", "/mail/messages?sync=0&offset=50").json();
  EXPECT_EQ(second["more"], false);
  EXPECT_EQ(second["messages"].size(), 1u);
}

// There is no account, so the refresh ends quickly and without a server. What counts is how many
// are started and which requests start them.
TEST_F(PhoneMailTest, AFirstPageStartsOneRefreshAMinute) {
  bm::testing::LogSince log;
  add({.subject = "hello"});
  Json first = call("GET", "/mail/messages").json();
  EXPECT_EQ(first["fetching"], true);
  // A later page and a search start nothing.
  EXPECT_EQ(call("GET", "/mail/messages?offset=50").json()["fetching"], false);
  Json search = call("GET", "/mail/messages?q=hello").json();
  EXPECT_EQ(search["fetching"], false);
  EXPECT_EQ(search["server"], Json({{"added", 0}, {"failed", false}})) << "no account, nothing to search";
  // The refresh runs in the background, so the test waits for its log line, for 30 seconds at
  // most, before asking again.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!log.has("mobile: phone's mail sync") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(log.has("mobile: phone's mail sync")) << log.text();
  Json again = call("GET", "/mail/messages").json();
  EXPECT_EQ(again["fetching"], false) << "the last one started less than a minute ago and has ended";
  // Looks for the same words after the first hit; a second refresh would have logged them again.
  std::string text = log.text();
  std::size_t first_line = text.find("phone's mail sync");
  EXPECT_EQ(text.find("phone's mail sync", first_line + 1), std::string::npos) << "one refresh only";
  // Asking for older mail is separate from the refresh and works with sync=0. Without an account
  // there is nothing further back, so the start is reported as reached.
  Json older = call("GET", "/mail/messages?sync=0&older=1").json();
  EXPECT_EQ(older["older"], Json({{"added", 0}, {"reachedStart", true}, {"failed", false}}));
}

// Opens one mail, then changes its marks, checking through the list route that each change reached
// the cache.
TEST_F(PhoneMailTest, AMailIsOpenedReadAndMarked) {
  bm::testing::LogSince log;
  const std::string device = host->account.devices.front().id;
  fs::path repo = data() / "repos" / "shop";
  fs::create_directories(repo);
  fs::path hub = hub::hub_folder_name(repo, data());
  ASSERT_TRUE(hub::create_hub_folder(hub, repo));
  // Its account answers nowhere: the read mark goes to the server in the background and fails there.
  mail::MailAccount account;
  // The id must equal the one add writes into its rows, so that the mail belongs to this account.
  account.id = "acct-1";
  account.email = "me@example.test";
  account.imap_host = account.smtp_host = "127.0.0.1";
  account.imap_port = account.smtp_port = 9;
  account.username = "me";
  account.password = "pw";
  ASSERT_TRUE(mail::save_mail_accounts(data(), {account}));
  // The body is longer than the 200000 characters the reply carries, and the html is blanks alone,
  // to see that it is not taken for a page.
  std::int64_t id = add({.subject = "Invoice",
                         .from_name = "Bob",
                         .body = std::string(250000, 'b'),
                         .html = "  \n ",
                         .attachments = R"([{"filename":"a.pdf","contentType":"application/pdf","size":12}])"});
  auto opened = call("GET", fmt::format("/mail/messages/{}", id));
  ASSERT_EQ(opened.status, 200) << opened.body;
  Json reply = opened.json();
  std::vector<std::string> keys;
  for (auto& [key, value] : reply.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"message", "projects", "agentReply"}));
  Json message = reply["message"];
  EXPECT_EQ(message["body"].get<std::string>().size(), 200000u);
  // The reply already shows the mail as read, although it was stored as unread.
  EXPECT_EQ(message["unread"], false);
  EXPECT_EQ(message["fromName"], "Bob");
  // The stored names filename and contentType reach the phone as name and type.
  EXPECT_EQ(message["files"], Json::parse(R"([{"name":"a.pdf","size":12,"type":"application/pdf"}])"));
  EXPECT_EQ(reply["projects"],
            Json::array({Json{{"id", phone_data::phone_project_id(hub.filename().string())}, {"name", "shop"}}}));
  EXPECT_EQ(reply["agentReply"], true);
  EXPECT_TRUE(log.has(fmt::format("mobile: device {} read mail {}", device, id)));
  EXPECT_FALSE(log.has("(html)")) << "an html body of blanks is no html";
  EXPECT_EQ(call("GET", "/mail/messages?sync=0").json()["messages"][0]["unread"], false) << "reading marks it read";

  for (const char* path : {"/mail/messages/999", "/mail/messages/abc", "/mail/messages/", "/mail/messages/-5"}) {
    auto none = call("GET", path);
    EXPECT_EQ(none.status, 404) << path;
    EXPECT_EQ(error_of(none), "There is no such mail.") << path;
  }

  struct Mark {
    std::string body;
    int status;
    bool starred;
  };
  // The cases run in order and share one mail, so each expected star is what the previous case
  // left unless the action succeeds. Blanks around an action are trimmed, but "Star" with a
  // capital is refused and leaves the star set by the first case.
  const Mark marks[] = {
      {R"({"action":" star "})", 200, true},  {R"({"action":"Star"})", 400, true},
      {R"({"action":"unstar"})", 200, false}, {"[1]", 400, false},
      {"not json", 400, false},               {R"({"action":5})", 400, false},
  };
  for (const auto& mark : marks) {
    auto answer = call("POST", fmt::format("/mail/messages/{}/mark", id), mark.body);
    EXPECT_EQ(answer.status, mark.status) << mark.body;
    EXPECT_EQ(answer.body, mark.status == 200 ? R"({"ok":true})" : R"({"error":"Unknown action."})") << mark.body;
    EXPECT_EQ(call("GET", "/mail/messages?sync=0").json()["messages"][0]["starred"], mark.starred) << mark.body;
  }
  // The refused action is in the log under its given spelling, so this line does not mean the mark
  // was made.
  EXPECT_TRUE(log.has(fmt::format("mobile: device {} marked mail {} Star", device, id)));
  EXPECT_TRUE(log.has(fmt::format("mobile: device {} asked an unknown mail mark; refused", device)));
  EXPECT_EQ(call("POST", fmt::format("/mail/messages/{}/mark", id), R"({"action":"unread"})").status, 200);
  EXPECT_EQ(call("GET", "/mail/messages?sync=0").json()["messages"][0]["unread"], true);

  // For POST, an unknown mail, a bad id and an unknown last segment all answer that there is no
  // such mail. The same archive path with GET is not taken by the tool at all, as the next loop
  // shows.
  for (const char* path : {"/mail/messages/999/mark", "/mail/messages/x/mark", "/mail/messages/7/archive"}) {
    auto none = call("POST", path, R"({"action":"read"})");
    EXPECT_EQ(none.status, 404) << path;
    EXPECT_EQ(error_of(none), "There is no such mail.") << path;
  }
  // Shapes no mail route takes go on to the data feeds.
  for (auto [method, path] : {std::pair{"GET", "/mail/messages/7/archive"}, std::pair{"GET", "/mail/inbox"}}) {
    EXPECT_FALSE(dispatch_phone_tool(data() / "mobile", "Test Mac", host->account.devices.front(), method, path, ""))
        << path;
    EXPECT_EQ(call(method, path).body, R"({"error":"Not found."})") << path;
  }
}

// Without a project the request is refused; with two, the body decides which one gets the issue.
TEST_F(PhoneMailTest, AMailBecomesAnIssueOfTheChosenProject) {
  bm::testing::LogSince log;
  const std::string device = host->account.devices.front().id;
  std::int64_t id = add({.subject = "Checkout fails", .from_name = "Ann", .body = "It breaks at step 3."});
  auto nowhere = call("POST", fmt::format("/mail/messages/{}/issue", id));
  EXPECT_EQ(nowhere.status, 400);
  EXPECT_EQ(error_of(nowhere), "There is no project to make the issue in.");

  std::vector<fs::path> hubs;
  for (const char* name : {"shop", "blog"}) {
    fs::path repo = data() / "repos" / name;
    fs::create_directories(repo);
    hubs.push_back(hub::hub_folder_name(repo, data()));
    ASSERT_TRUE(hub::create_hub_folder(hubs.back(), repo));
  }
  // The list's own order decides which project is first, not the order of creation, so the
  // expected folders are taken from it.
  auto listed = hub::list_project_hubs(data());
  ASSERT_EQ(listed.size(), 2u);
  fs::path first = data() / "hub" / listed[0].folder;
  fs::path second = data() / "hub" / listed[1].folder;
  struct Case {
    std::string body;
    fs::path hub;
  };
  // The project id may have blanks around it. A missing, unknown or unreadable choice falls back
  // to the first project instead of failing.
  const Case cases[] = {
      {"", first},
      {Json{{"project", " " + phone_data::phone_project_id(listed[1].folder) + " "}}.dump(), second},
      {R"({"project":"nothere"})", first},
      {"not json", first},
  };
  for (const auto& c : cases) {
    // Counting before and after shows that exactly one issue was added to the expected project;
    // the last issue in the list is then the new one.
    std::size_t before = hub::read_issues(c.hub).size();
    auto made = call("POST", fmt::format("/mail/messages/{}/issue", id), c.body);
    ASSERT_EQ(made.status, 200) << c.body << " " << made.body;
    auto issues = hub::read_issues(c.hub);
    ASSERT_EQ(issues.size(), before + 1) << c.body;
    Json reply = made.json();
    EXPECT_EQ(reply, Json({{"issue", {{"id", issues.back()->id}, {"files", 0}}}, {"filesMissing", false}})) << c.body;
    EXPECT_EQ(issues.back()->title.view(), "Checkout fails");
    EXPECT_TRUE(log.has(fmt::format("mobile: device {} made issue #{} of mail {}", device, issues.back()->id, id)));
  }
  auto unknown = call("POST", "/mail/messages/999/issue");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(error_of(unknown), "The mail request could not be completed.");
  // Three of the four cases went to the first project, and the request for the unknown mail added
  // nothing to it.
  EXPECT_EQ(hub::read_issues(first).size(), 3u) << "a mail that is not cached makes no issue";
}

TEST_F(PhoneMailTest, AMailComesBackAtTheTimeThePhoneSets) {
  bm::testing::LogSince log;
  const std::string device = host->account.devices.front().id;
  std::int64_t id = add({.subject = "Invoice", .from_name = "Ann"});
  // An empty read counts as an empty list, so the helper also works before the first reminder has
  // been stored.
  const auto tasks = [&] {
    auto text = bm::testing::read_text(workflow::scheduled_tasks_path(data()));
    return text.empty() ? Json::array() : Json::parse(text);
  };
  const std::string path = fmt::format("/mail/messages/{}/remind", id);
  // The time must be a JSON integer: fractions, numbers in quotes, null and a missing member are
  // refused. The last three are integers, but too large for a signed 64-bit value or at the far
  // ends of its range.
  for (const char* body : {"not json", "[1]", "{}", R"({"at":1.5})", R"({"at":"1900000000"})",
                           R"({"at":18446744073709551615})", R"({"at":null})", R"({"at":-9223372036854775807})",
                           R"({"at":9223372036854775807})"}) {
    auto refused = call("POST", path, body);
    EXPECT_EQ(refused.status, 400) << body;
    EXPECT_EQ(error_of(refused), "That is no time.") << body;
  }
  EXPECT_EQ(tasks().size(), 0u) << "a refused time sets nothing";

  // This is a proper time that lies in the past, so it passes the first check and fails later. The
  // phone gets the general sentence, and the reason is found in the log.
  auto past = call("POST", path, R"({"at":1000})");
  EXPECT_EQ(past.status, 400);
  EXPECT_EQ(error_of(past), "The mail request could not be completed.");
  EXPECT_TRUE(log.has(fmt::format("mobile: device {} set a mail reminder failed: That time has passed", device)));
  auto unknown = call("POST", "/mail/messages/999/remind", R"({"at":4000000000})");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(tasks().size(), 0u);

  // Three days ahead, 259200 seconds, which leaves ample room for a slow test run.
  const std::int64_t at = static_cast<std::int64_t>(unix_now()) + 3 * 86400;
  auto set = call("POST", path, Json{{"at", at}}.dump());
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(set.body, fmt::format(R"({{"reminder":{{"at":{}}}}})", at));
  EXPECT_TRUE(log.has(fmt::format("mobile: device {} set a reminder for mail {}", device, id)));
  Json stored = tasks();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["kind"], "remind");
  EXPECT_EQ(stored[0]["state"], "waiting");
  // The author is built from the phone's name, in the same form the first test of the file checks
  // for long names.
  EXPECT_EQ(stored[0]["author"], "phone 'Test phone'");
  EXPECT_EQ(stored[0]["project"], "");
  const std::string text = stored[0]["text"];
  // The last line of the text ties the reminder to its mail by id.
  EXPECT_TRUE(text.ends_with(fmt::format("\nmail:{}", id))) << text;
  EXPECT_NE(text.find("Invoice (Ann"), std::string::npos) << text;
}

// The cause is matched by its opening words. What follows them does not matter, and the text one
// letter short of the phrase is treated as an ordinary failure.
TEST(PhoneMailErrors, ALockedKeyStoreIsToldApartFromOtherFailures) {
  bm::testing::LogSince log;
  ScopedEnv english("BRINDLEMOR_LANGUAGE", "en");
  auto locked = phone_mail::mail_error_reply("dev1", "listed mail", "The Keychain is locked: open it (x).");
  EXPECT_EQ(locked.status, 423);
  // The extra "locked" member lets the phone recognise this case without comparing the sentence,
  // which changes with the language.
  EXPECT_EQ(locked.body, R"({"error":"The key store is locked.","locked":true})");
  EXPECT_TRUE(log.has("mobile: device dev1 listed mail: the key store is locked"));
  auto other = phone_mail::mail_error_reply("dev1", "marked a mail", "disk I/O error at /secret/path");
  EXPECT_EQ(other.status, 400);
  EXPECT_EQ(other.body, R"({"error":"The mail request could not be completed."})") << "the cause stays in the log";
  EXPECT_TRUE(log.has("mobile: device dev1 marked a mail failed: disk I/O error at /secret/path"));
  auto short_text = phone_mail::mail_error_reply("dev1", "read a mail", "The Keychain is locke");
  EXPECT_EQ(short_text.status, 400);
  ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
  EXPECT_EQ(phone_mail::mail_error_reply("dev1", "read a mail", "x").body,
            R"({"error":"메일 요청을 처리하지 못했습니다."})");
}

}  // namespace
}  // namespace bm::app::phone_tools
