/*
 * Checks the texts a phone exchange depends on: JSON replies, UTC times, random tokens, key
 * fingerprints and device model names, and then the account file that holds linked identities and
 * paired devices. The account tests write account.json in a temporary folder, read it back and
 * compare both the raw bytes and the parsed fields, so they hold the file's format as well as its
 * meaning. A file that does not read yields an empty account and a log line, and saving over such
 * a file is refused. The cases share no state, since each one makes its own folder.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <sys/stat.h>

#include "phone/phone_account.h"
#include "phone/phone_reply.h"
#include "phone/phone_text.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/base64.h"
#include "system/hash.h"
#include "system/posix.h"
#include "system/time.h"

namespace bm::phone {
namespace {

TEST(PhoneReplies, ErrorReplyIsTheSingleKeyObject) {
  PhoneReply reply = json_error_reply(404, "Not found.");
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.content_type, "application/json; charset=utf-8");
  EXPECT_EQ(reply.body, R"({"error":"Not found."})");
  // Text that is not UTF-8 has no JSON form: the body is {} and the status stays.
  PhoneReply broken = json_reply(409, Json{{"bad", std::string("\xff\xfe")}});
  EXPECT_EQ(broken.body, "{}");
  EXPECT_EQ(broken.status, 409);
  // The body is compact, with no space after a colon or comma, unlike the indented account file
  // further down.
  EXPECT_EQ(json_reply(200, Json{{"a", 1}, {"b", Json::array({1, 2})}}).body, R"({"a":1,"b":[1,2]})");
}

TEST(PhoneText, EncodingsTimeAndFingerprint) {
  EXPECT_EQ(system::rfc3339_utc(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(system::rfc3339_utc(86399), "1970-01-01T23:59:59Z");
  // A time too large for a four-digit year falls back to the epoch text instead of overflowing.
  EXPECT_EQ(system::rfc3339_utc(INT64_MAX), "1970-01-01T00:00:00Z");
  // The argument counts random bytes, not characters. Unpadded base64 carries 6 bits a character,
  // so 32 bytes are 256 bits and need 43 characters, while 6 bytes are 48 bits and need exactly 8.
  EXPECT_EQ(random_token(32).size(), 43u);
  EXPECT_EQ(random_token(6).size(), 8u);
  EXPECT_NE(random_token(32), random_token(32));
  // A key must decode to exactly 32 bytes here; one byte short gives an empty fingerprint, not the
  // hash of the short key.
  EXPECT_EQ(key_fingerprint(system::base64url_encode(std::string(31, 'k'))), "");
  std::string fingerprint = key_fingerprint(system::base64url_encode(std::string(32, 'k')));
  // Sixteen hex digits and three spaces between the four groups make 19.
  ASSERT_EQ(fingerprint.size(), 19u);
  // The first eight bytes of the key's SHA-256, in four groups.
  std::string hex = system::sha256_hex(std::string(32, 'k')).substr(0, 16);
  std::string spaced;
  for (int i = 0; i < 16; i += 4) spaced += (i ? " " : "") + hex.substr(i, 4);
  // The fingerprint is in upper case, while sha256_hex gives lower case. The cast to unsigned char
  // is needed because toupper is undefined for negative values.
  for (char& c : spaced) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(fingerprint, spaced);
  // Spaces and the two bytes of the non-ASCII letter are dropped, not replaced, while comma,
  // hyphen, underscore and dot stay.
  EXPECT_EQ(clean_device_model(std::string("iPhone 15,2 Pro\xc3\xbc-x_y.z")), std::optional<std::string>("iPhone15,2Pro-x_y.z"));
  // When cleaning leaves nothing, the result is no model at all, not an empty string.
  EXPECT_FALSE(clean_device_model(std::string("\xc3\xbc  ")));
  EXPECT_EQ(clean_device_model(std::string(50, 'm'))->size(), 40u);
}

// Fills just the fields that each device record must have. The optional ones stay unset, so a test
// can see whether the writer leaves them out.
Device device(std::string id, std::string identity) {
  Device d;
  d.id = std::move(id);
  d.name = "Phone";
  d.identity = std::move(identity);
  d.tokenHash = std::string(64, 'a');
  d.added = d.seen = "2026-01-01T00:00:00Z";
  return d;
}

TEST(PhoneAccountFile, EmptyAccountAndKeyOrder) {
  bm::testing::TempDir dir("bm-phone-account");
  auto folder = dir.path() / "data" / "mobile";
  // The folder does not exist yet: that reads as an empty account, and the write below has to
  // create both missing levels.
  AccountFile empty = read_phone_account(folder);
  EXPECT_TRUE(empty.identities.empty());
  EXPECT_FALSE(empty.enabled);
  write_phone_account(folder, empty);
  // An unset enabled is written as null, and the empty lists are written too, so the three
  // top-level keys are present even in an empty account.
  EXPECT_EQ(*system::posix::read_file(folder / "account.json"),
            "{\n  \"identities\": [],\n  \"devices\": [],\n  \"enabled\": null\n}");
  struct stat info{};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also holds, leaving the permissions: the owner
  // alone may enter.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  AccountFile account;
  account.identities.push_back({"apple", "s1", std::nullopt, std::nullopt, "2026-01-01T00:00:00Z"});
  account.identities.push_back({"google", "s2", "a@b.test", "Ann", "2026-01-02T00:00:00Z"});
  account.devices.push_back(device("dev1", "apple:s1"));
  Device full = device("dev2", "google:s2");
  full.model = "Pixel";
  full.simulator = false;
  full.push = Json{{"platform", "fcm"}};
  full.tutorials = {"intro"};
  account.devices.push_back(full);
  account.enabled = true;
  write_phone_account(folder, account);
  auto written = parse_json(*system::posix::read_file(folder / "account.json"));
  ASSERT_TRUE(written);
  std::vector<std::string> keys;
  // Iteration gives the order in the file only because Json keeps insertion order; sorted keys
  // would put "linked" first.
  for (auto& [key, value] : (*written)["identities"][0].items()) keys.push_back(key);
  // Inside a record an unset optional is left out, not written as null as the top-level enabled
  // is.
  EXPECT_EQ(keys, (std::vector<std::string>{"provider", "subject", "linked"}));
  keys.clear();
  for (auto& [key, value] : (*written)["devices"][0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "identity", "tokenHash", "added", "seen"}));
  keys.clear();
  for (auto& [key, value] : (*written)["devices"][1].items()) keys.push_back(key);
  // The simulator flag is false and still written: what counts is whether it is set, not its
  // value.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "identity", "tokenHash", "added", "seen", "model",
                                            "simulator", "push", "tutorials"}));
  AccountFile back = read_phone_account(folder);
  ASSERT_EQ(back.devices.size(), 2u);
  EXPECT_EQ(back.devices[1].tutorials, std::vector<std::string>{"intro"});
  EXPECT_EQ(back.identities[1].email, std::optional<std::string>("a@b.test"));
  EXPECT_EQ(back.enabled, std::optional<bool>(true));
}

TEST(PhoneAccountFile, OddFilesReadAsTheyShould) {
  bm::testing::TempDir dir("bm-phone-account");
  auto folder = dir.path() / "mobile";
  std::filesystem::create_directories(folder);
  bm::testing::LogSince log;
  bm::testing::write_file(folder / "account.json", R"({"identities":[],"devices":[],"enabled":true,"enabled":false})");
  AccountFile twice = read_phone_account(folder);
  // This asks whether enabled is set at all. A stored false would fail here, so neither of the two
  // duplicate values may win.
  EXPECT_FALSE(twice.enabled);
  EXPECT_TRUE(log.has("could not read "));
  EXPECT_TRUE(log.has("duplicate field `enabled`"));
  // The broken file holds the only copy of the pairings: a save of the empty account it
  // read as is refused and leaves it for the user.
  const std::string broken = *system::posix::read_file(folder / "account.json");
  auto refused = write_phone_account(folder, twice);
  ASSERT_FALSE(refused);
  EXPECT_EQ(*system::posix::read_file(folder / "account.json"), broken);
  EXPECT_TRUE(log.has(fmt::format("{} does not read: left as it is", (folder / "account.json").string())))
      << log.text();

  // In turn: a missing "seen", a null where a list belongs (which differs from leaving it out), a
  // null identities list, a positional record with one value too many, and one that stops before
  // its required "linked". One bad record empties the whole account.
  for (const char* damaged : {
           R"({"devices":[{"id":"d","name":"n","identity":"apple:s","tokenHash":"h","added":"a"}]})",
           R"({"devices":[{"id":"d","name":"n","identity":"apple:s","tokenHash":"h","added":"a","seen":"s","tutorials":null}]})",
           R"({"identities":null})",
           R"({"identities":[["apple","s",null,null,"l","extra"]]})",
           R"({"identities":[["apple","s"]]})",
       }) {
    bm::testing::write_file(folder / "account.json", damaged);
    // Made anew in each round, because the expected message is the same for all of these texts.
    bm::testing::LogSince seen;
    AccountFile empty = read_phone_account(folder);
    EXPECT_TRUE(empty.identities.empty() && empty.devices.empty() && !empty.enabled) << damaged;
    EXPECT_TRUE(seen.has(fmt::format("could not read {}: ", (folder / "account.json").string()))) << damaged;
  }

  bm::testing::write_file(folder / "account.json",
                          R"({"extra":1,"devices":[{"id":"d","name":"n","identity":"apple:s","tokenHash":"h","added":"a","seen":"s"}],"enabled":true})");
  AccountFile extra = read_phone_account(folder);
  ASSERT_EQ(extra.devices.size(), 1u);
  EXPECT_TRUE(extra.identities.empty());
  // This save goes through, unlike the refused one above, because the file on disk reads. The
  // unknown key was skipped on reading, so it is gone after the save.
  write_phone_account(folder, extra);
  EXPECT_EQ(system::posix::read_file(folder / "account.json")->find("extra"), std::string::npos);

  // The whole account may be an array too, taken in the order identities, devices, enabled.
  bm::testing::write_file(folder / "account.json", R"([[{"provider":"apple","subject":"s","linked":"l"}],[],false])");
  AccountFile array = read_phone_account(folder);
  ASSERT_EQ(array.identities.size(), 1u);
  EXPECT_EQ(array.enabled, std::optional<bool>(false));

  // Each record may itself be given by position, its trailing defaults left out.
  bm::testing::write_file(folder / "account.json",
                          R"({"identities":[["google","s2","a@b.test",null,"l"]],)"
                          R"("devices":[["d","n","google:s2","h","a","s",null,false,{"k":[1,[2]]}]]})");
  // Positions follow the order in which the keys are written. A null holds the place of an unset
  // value, as for the name and the model, so the false after it lands in simulator; tutorials, the
  // tenth, is missing and becomes empty.
  AccountFile by_place = read_phone_account(folder);
  ASSERT_EQ(by_place.identities.size(), 1u);
  EXPECT_EQ(by_place.identities[0].email, std::optional<std::string>("a@b.test"));
  EXPECT_EQ(by_place.identities[0].name, std::nullopt);
  ASSERT_EQ(by_place.devices.size(), 1u);
  EXPECT_EQ(by_place.devices[0].seen, "s");
  EXPECT_EQ(by_place.devices[0].simulator, std::optional<bool>(false));
  EXPECT_EQ(by_place.devices[0].push, Json::parse(R"({"k":[1,[2]]})"));
  EXPECT_TRUE(by_place.devices[0].tutorials.empty());
}

}  // namespace
}  // namespace bm::phone
