#include "phone_fixture.h"

#include <fmt/format.h>
#include <functional>
#include <optional>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "phone/phone_text.h"
#include "support/app_log.h"
#include "support/files.h"
#include "system/hash.h"
#include "system/posix.h"

namespace bm::phone::testing {
namespace {

using bm::testing::PhoneRequest;

// The refusal for an account that isn't linked when the sign-in brings no code.
const char* kNotLinked =
    "This account is not linked to this computer. Open Connect Phone and scan its QR code to link it.";

// What a real QR reader makes of the status's SVG: drawn by librsvg, read by zbarimg.
std::string decode_qr(const std::string& svg, const std::filesystem::path& folder) {
  // Needs rsvg-convert and zbarimg on the path. If either fails the text comes back empty, and the
  // caller's comparison reports it. The folder is put between single quotes in a shell command, so
  // its path must not contain one.
  bm::testing::write_file(folder / "qr.svg", svg);
  std::string command = fmt::format(
      "rsvg-convert -w 480 -h 480 '{0}/qr.svg' -o '{0}/qr.png' && zbarimg --quiet --raw '{0}/qr.png' 2>/dev/null",
      folder.string());
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char buffer[512];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  ::pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The signature with one bit changed.
std::string b64url_flip(const std::string& part) {
  // The bit is changed in the decoded bytes, so the result is still well-formed base64url of the
  // same length. The check then fails on the signature itself and not on its format. The part must
  // decode to at least one byte.
  std::string bytes = bm::testing::unb64url(part);
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x10);
  return bm::testing::b64url(bytes);
}

// Splits a link's query into decoded fields: "n=Test%20Mac" becomes "n" with the value "Test Mac".
// A name that appears twice keeps its last value, and a '+' stays a '+'.
std::map<std::string, std::string> query_of(const std::string& link) {
  std::map<std::string, std::string> out;
  // Without a '?' find gives npos, and adding 1 wraps it to 0, so the whole text is read as the
  // query.
  std::string query = link.substr(link.find('?') + 1);
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    std::string part = query.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::size_t eq = part.find('=');
    // A part without '=' works the same way: its whole text becomes both the name and the value.
    std::string value = part.substr(eq + 1), decoded;
    for (std::size_t i = 0; i < value.size(); ++i) {
      // The size test makes sure two characters follow the '%'. For "%20" at the end of a value it
      // is just met, while a cut-off "%2" is copied unchanged. Characters that aren't hex digits
      // make stoi throw.
      if (value[i] == '%' && i + 2 < value.size()) {
        decoded += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        decoded += value[i];
      }
    }
    out[part.substr(0, eq)] = decoded;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

class PhoneSignInTest : public PhoneHostTest {
 protected:
  // A sign-in body with a fresh challenge and a token built from the claims the caller changes.
  PhoneReply try_sign_in(const std::function<void(Json&)>& change_claims, std::optional<std::string> kid = std::nullopt,
                         std::optional<std::string> code = std::nullopt) {
    // The challenge has to come first, because the token is minted over its bound value. Each call
    // takes a new one, since a challenge is used up by its first sign-in.
    auto challenge = exchange({"POST", "/challenge"});
    std::string value = challenge.json()["nonce"];
    Json c = claims(bound_nonce(*host, value));
    // The change is applied to claims that would be accepted, so a refusal comes from the caller's
    // change. A callback that does nothing gives a valid token.
    change_claims(c);
    Json body = {{"provider", "apple"}, {"token", phone->mint_token(c, kid)}, {"nonce", value}, {"device", "P"}};
    if (code) body["code"] = *code;
    PhoneReply reply = send({"POST", "/sign-in", {}, body.dump()});
    // An answer that opens is turned back into a plain reply with its inner status. One that
    // doesn't open is returned as it came, so callers read both kinds in the same way.
    auto opened = phone->open_answer(reply.body);
    return opened ? json_reply(static_cast<std::uint16_t>(opened->status), opened->json()) : reply;
  }
  std::string error_of(const PhoneReply& reply) { return parse_json(reply.body)->value("error", ""); }
};

TEST_F(PhoneSignInTest, PairsFromTheScannedQrCode) {
  bm::testing::LogSince log;
  // The first status call is what creates the connection code, as the log line confirms.
  PhoneLinkStatus status = phone_link_status(*host);
  EXPECT_TRUE(log.has("new connection code (first shown)"));
  ASSERT_EQ(status.code.size(), 6u);
  std::string scanned = decode_qr(status.qrSvg, dir.path());
  ASSERT_EQ(scanned, status.pairingUrl) << "zbarimg did not read the pairing link back";
  auto fields = query_of(scanned);
  EXPECT_EQ(fields["c"], status.code);
  EXPECT_EQ(fields["n"], "Test Mac");
  EXPECT_EQ(fields["h"], status.host);
  EXPECT_FALSE(fields.contains("r"));
  // The space is written as %20 and not as '+', which query_of above would leave in the name.
  EXPECT_NE(status.pairingUrl.find("&n=Test%20Mac&"), std::string::npos);
  EXPECT_NE(status.qrSvg.find("data-payload=\"brindlemor://pair?h="), std::string::npos);
  // Inside an SVG attribute the '&' has to be escaped, or the XML would not be well formed.
  EXPECT_NE(status.qrSvg.find("&amp;p="), std::string::npos);

  // The phone trusts the key it scanned, and pairs with the code it scanned.
  use_phone(fields["k"]);
  // The device name has spaces around it, and the saved name further down has them trimmed.
  auto answer = sign_in(fields["c"], "user-1", "  Kim's phone  ");
  ASSERT_EQ(answer.status, 200) << answer.body;
  Json body = answer.json();
  EXPECT_EQ(body["token"].get<std::string>().size(), 43u);
  EXPECT_EQ(body["account"], (Json{{"provider", "apple"}, {"email", "user@example.test"}, {"name", nullptr}}));
  EXPECT_TRUE(log.has("linked apple account to this computer"));
  EXPECT_TRUE(log.has(fmt::format("device {} signed in (1)", body["device"].get<std::string>())));
  // The token is what signs the phone in later, so it must not appear anywhere in the log.
  EXPECT_EQ(log.text().find(body["token"].get<std::string>()), std::string::npos);
  EXPECT_EQ(log.text().find(status.code + ")"), std::string::npos);

  AccountFile saved = read_phone_account(host->phone_folder);
  ASSERT_EQ(saved.devices.size(), 1u);
  EXPECT_EQ(saved.devices[0].name, "Kim's phone");
  // The file keeps a SHA-256 hash of the token, so the token itself can't be read back from disk.
  EXPECT_EQ(saved.devices[0].tokenHash, system::sha256_hex(body["token"].get<std::string>()));
  EXPECT_EQ(saved.enabled, std::optional<bool>(true));
  EXPECT_EQ(saved.identities.at(0).subject, "user-1");
  // The code was used: the screen shows a new one.
  EXPECT_NE(phone_link_status(*host).code, status.code);
  PhoneLinkStatus after = phone_link_status(*host);
  ASSERT_EQ(after.accounts.size(), 1u);
  EXPECT_EQ(after.accounts[0].shown, "Apple");
  EXPECT_EQ(after.accounts[0].label, "user@example.test");
  EXPECT_EQ(after.devices.at(0).account, "user@example.test");

  // The same account again needs no code and adds a second device with its own token.
  phone->token = body["token"];
  // The code is left empty and the name is 200 characters long. The saved name is cut to its first
  // 60.
  auto second = sign_in("", "user-1", std::string(200, 'd'));
  ASSERT_EQ(second.status, 200);
  EXPECT_NE(second.json()["token"], body["token"]);
  EXPECT_EQ(read_phone_account(host->phone_folder).devices.at(1).name, std::string(60, 'd'));
  // The headers still carry the first token, so getting the first device back shows that the
  // second sign-in didn't replace it.
  auto me = exchange({"GET", "/me", phone->auth_headers()});
  EXPECT_EQ(me.json()["device"]["id"], body["device"]);
}

TEST_F(PhoneSignInTest, TokenChecksInOrder) {
  pair();  // the account is linked, so every refusal below is the token's own
  // `change` edits claims that are otherwise good, and `reason` is the part of the message after
  // the fixed opening.
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::string reason;  // empty: accepted
  };
  double now = static_cast<double>(clock.load());
  // The clock allowance is tested at its edges: an expiry 119 seconds ago still passes and 120
  // does not, and an issue time 121 seconds ahead is refused. One matching entry is enough in an
  // audience list. An expiry given as text and a hashed form of the bound nonce are accepted too.
  std::vector<Case> cases = {
      {"wrong issuer", [](Json& c) { c["iss"] = "https://evil.test"; }, "the token was issued by https://evil.test"},
      {"wrong audience", [](Json& c) { c["aud"] = "x"; }, "the token is for x, not this app"},
      {"audience list", [](Json& c) { c["aud"] = Json::array({"x", "other.app.test"}); }, ""},
      {"empty audience list", [](Json& c) { c["aud"] = Json::array(); }, "the token is for , not this app"},
      {"no exp", [](Json& c) { c.erase("exp"); }, "the token is malformed: no exp"},
      {"exp 119 s past", [now](Json& c) { c["exp"] = now - 119; }, ""},
      {"exp 120 s past", [now](Json& c) { c["exp"] = now - 120; }, "the token has expired"},
      {"exp as text", [now](Json& c) { c["exp"] = std::to_string(static_cast<long long>(now) + 50); }, ""},
      {"iat 121 s ahead", [now](Json& c) { c["iat"] = now + 121; }, "the token is not valid yet"},
      {"no iat", [](Json& c) { c.erase("iat"); }, ""},
      {"raw challenge as nonce", [](Json& c) { c["nonce"] = "raw"; },
       "the token does not carry the one-time value this computer gave"},
      {"hashed bound nonce", [](Json& c) { c["nonce"] = system::sha256_hex(c["nonce"].get<std::string>()); }, ""},
      {"no sub", [](Json& c) { c["sub"] = ""; }, "the token is malformed: no sub"},
  };
  for (const Case& c : cases) {
    PhoneReply reply = try_sign_in(c.change);
    if (c.reason.empty()) {
      EXPECT_EQ(reply.status, 200) << c.name << ": " << reply.body;
    } else {
      EXPECT_EQ(reply.status, 401) << c.name;
      EXPECT_EQ(error_of(reply), "The Apple sign-in could not be checked: " + c.reason) << c.name;
    }
  }
  // The signing key's id is one the provider doesn't publish. The fetch count below also covers
  // this case, so an unknown id doesn't cause a second fetch here.
  EXPECT_EQ(error_of(try_sign_in([](Json&) {}, std::string("nobody"))),
            "The Apple sign-in could not be checked: the token is signed with an unknown key nobody");
  // The key set was fetched once and then served from the cache.
  EXPECT_EQ(phone->key_fetches(), 1);

  auto challenge = exchange({"POST", "/challenge"});
  std::string value = challenge.json()["nonce"];
  std::string good = phone->mint_token(claims(bound_nonce(*host, value)));
  // The text up to the last dot is kept, so the header and claims are unchanged and just the
  // signature is wrong.
  std::string tampered = good.substr(0, good.rfind('.')) + "." + b64url_flip(good.substr(good.rfind('.') + 1));
  // The first four fail on the number of parts or on the header. The tampered token also carries
  // the nonce of an earlier challenge, yet the reason given is the signature, so that is checked
  // before the nonce.
  for (auto [token, reason] : std::vector<std::pair<std::string, std::string>>{
           {"a.b", "the token is malformed: 2 parts"},
           {"!!.e30.AA", "the token is malformed: unreadable header"},
           {bm::testing::b64url(R"({"alg":"HS256","kid":"k"})") + ".e30.AA", "the token is malformed: alg"},
           {bm::testing::b64url(R"({"alg":"RS256"})") + ".e30.AA", "the token is malformed: no kid"},
           {tampered, "the token's signature does not match"}}) {
    auto fresh = exchange({"POST", "/challenge"}).json()["nonce"].get<std::string>();
    Json body = {{"provider", "apple"}, {"token", token}, {"nonce", fresh}};
    auto answer = exchange({"POST", "/sign-in", {}, body.dump()});
    EXPECT_EQ(answer.json()["error"], "The Apple sign-in could not be checked: " + reason);
  }
}

// A key set read in the clear could be swapped on the way, so plain HTTP is only taken from
// this machine; the refusal comes before any connection is tried.
TEST_F(PhoneSignInTest, TheKeySetIsReadOverHttpsOrFromThisMachineOnly) {
  pair();
  // Pairing may already have fetched the keys, so later fetches are counted from here.
  int fetched = phone->key_fetches();
  std::string local = phone->keys_url();
  // Replaces the first four letters of the address with capitals, to show that the scheme is
  // matched without regard to case. The address must start with "http".
  std::string upper = "HTTP" + local.substr(4);
  // The second host merely begins like the loopback address, so a test on the first characters
  // alone would wrongly let it through. The third is the loopback address itself, but with a
  // scheme that isn't taken.
  const std::pair<std::string, bool> cases[] = {
      {"http://keys.example.test/keys", false},
      {"http://127.0.0.1.example.test/keys", false},
      {"ftp://127.0.0.1/keys", false},
      {"file:///etc/passwd", false},
      {upper, true},
  };
  for (const auto& [address, taken] : cases) {
    set_identity_provider_for_testing("apple", {{"https://apple.test"}, {"app.test"}, address});
    PhoneReply reply = try_sign_in([](Json&) {});
    if (taken) {
      EXPECT_EQ(reply.status, 200) << address << ": " << reply.body;
    } else {
      EXPECT_EQ(error_of(reply),
                "The Apple sign-in could not be checked: the provider's keys could not be read: the key set address "
                "must use https")
          << address;
    }
  }
  EXPECT_EQ(phone->key_fetches(), fetched + 1) << "only the loopback address was asked";
}

TEST_F(PhoneSignInTest, RequestAndChallengeRefusals) {
  auto sign_in_body = [&](const Json& body) { return exchange({"POST", "/sign-in", {}, body.dump()}); };
  EXPECT_EQ(sign_in_body(Json{{"provider", "apple"}}).json()["error"], "The sign-in could not be read.");
  // The same field appears twice with the same value. The body is refused all the same, so no
  // choice between the two is ever made.
  EXPECT_EQ(exchange({"POST", "/sign-in", {}, R"({"provider":"apple","provider":"apple","token":"t","nonce":"n"})"})
                .json()["error"],
            "The sign-in could not be read.");
  bm::testing::LogSince log;
  // Provider names are matched exactly, including their case.
  auto capital = sign_in_body(Json{{"provider", "Apple"}, {"token", "t"}, {"nonce", "n"}});
  EXPECT_EQ(capital.status, 400);
  EXPECT_EQ(capital.json()["error"], "Sign in with Apple or Google.");
  EXPECT_TRUE(log.has("sign-in refused: unknown provider 'Apple'"));
  // The name comes from the sender, so the log shows just its first 20 characters.
  sign_in_body(Json{{"provider", std::string(30, 'q')}, {"token", "t"}, {"nonce", "n"}});
  EXPECT_TRUE(log.has("unknown provider '" + std::string(20, 'q') + "'"));

  // A challenge is used up by its first sign-in, even a failed one.
  std::string value = exchange({"POST", "/challenge"}).json()["nonce"];
  Json bad = {{"provider", "apple"}, {"token", "x.y.z"}, {"nonce", value}};
  EXPECT_EQ(sign_in_body(bad).status, 401);
  auto reused = sign_in_body(bad);
  EXPECT_EQ(reused.json()["error"], "The sign-in is out of date. Try again.");
  // 599 seconds old passes the challenge step; 600 does not.
  std::string young = exchange({"POST", "/challenge"}).json()["nonce"];
  // Two challenges are made at the same clock time because an attempt uses one up: the first is
  // tried at 599 seconds and the second at 600.
  std::string old = exchange({"POST", "/challenge"}).json()["nonce"];
  clock += 599;
  // The token is no good, so this sign-in fails too. What matters is that it fails for another
  // reason than the challenge's age.
  EXPECT_NE(sign_in_body(Json{{"provider", "apple"}, {"token", "x"}, {"nonce", young}}).json()["error"],
            "The sign-in is out of date. Try again.");
  clock += 1;
  EXPECT_EQ(sign_in_body(Json{{"provider", "apple"}, {"token", "x"}, {"nonce", old}}).json()["error"],
            "The sign-in is out of date. Try again.");
  // At most 64 challenges wait; the oldest goes first.
  for (int i = 0; i < 70; ++i) issue_challenge(*host);
  EXPECT_EQ(host->challenges.size(), 64u);
}

TEST_F(PhoneSignInTest, WrongCodesLockPairing) {
  std::string code = phone_link_status(*host).code;
  // Picks a code that differs from the real one even when the real one is "000000".
  std::string wrong = code == "000000" ? "111111" : "000000";
  {
    bm::testing::LogSince log;
    // Sending no code isn't counted as a wrong try, and the refused sign-in doesn't create an
    // account file.
    PhoneReply missing = try_sign_in([](Json&) {});
    EXPECT_EQ(missing.status, 403);
    EXPECT_EQ(error_of(missing), kNotLinked);
    EXPECT_EQ(host->wrong_codes, 0u);
    EXPECT_FALSE(std::filesystem::exists(host->phone_folder / "account.json"));
  }
  bm::testing::LogSince log;
  // The fifth wrong try still answers 403. It is also the one that starts the lock and replaces
  // the code, so 429 first appears on the try after it.
  for (int i = 1; i <= 5; ++i) {
    PhoneReply reply = try_sign_in([](Json&) {}, std::nullopt, wrong);
    EXPECT_EQ(reply.status, 403) << i;
  }
  EXPECT_TRUE(log.has("pairing code tries locked for 60s after 5 wrong codes"));
  EXPECT_TRUE(log.has("new connection code (5 wrong tries)"));
  // This is the new, correct code. It is refused as well, because the lock is tested before the
  // code: 60 - 10 leaves the 50 seconds in the message.
  std::string renewed = host->code->code;
  clock += 10;
  PhoneReply locked = try_sign_in([](Json&) {}, std::nullopt, renewed);
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(error_of(locked), "Too many wrong codes. Try again in 50 seconds.");
  EXPECT_TRUE(log.has("sign-in refused: pairing code tries are locked for 50s more"));
  // 10 + 50 = 60 seconds, the exact end of the first lock, so tries are counted again. The second
  // round locks for twice as long.
  clock += 50;
  for (int i = 1; i <= 5; ++i) try_sign_in([](Json&) {}, std::nullopt, wrong);
  EXPECT_TRUE(log.has("pairing code tries locked for 120s after 5 wrong codes"));
  EXPECT_FALSE(std::filesystem::exists(host->phone_folder / "account.json"));

  // The right code 601 seconds after it was made counts as wrong.
  clock += 200;
  std::string current = host->code->code;
  // The earlier 200 seconds outlasted the 120-second lock, so this is refused for the code's age.
  // The status isn't asked for in between, because that is the call that brings a fresh code
  // below.
  clock += 601;
  EXPECT_EQ(try_sign_in([](Json&) {}, std::nullopt, current).status, 403);
  EXPECT_EQ(host->wrong_codes, 1u);
  // A fresh code links, and clears the lock count.
  std::string fresh = phone_link_status(*host).code;
  EXPECT_TRUE(log.has("new connection code (10 minutes passed)"));
  EXPECT_EQ(try_sign_in([](Json&) {}, std::nullopt, fresh).status, 200);
  EXPECT_EQ(host->lockouts, 0u);
}

TEST_F(PhoneSignInTest, AccountOperations) {
  pair();
  auto headers = phone->auth_headers();
  // The repeated "intro", the name with a space and the number are dropped without an error, and
  // the rest keep their order.
  auto saved = exchange({"POST", "/tutorials", headers,
                         R"({"dismissed":["intro","intro","a b","x",5]})"});
  EXPECT_EQ(saved.json(), (Json{{"ok", true}, {"tutorials", {"intro", "x"}}}));
  EXPECT_EQ(read_phone_account(host->phone_folder).devices.at(0).tutorials, (std::vector<std::string>{"intro", "x"}));
  Json many = Json::array();
  for (int i = 0; i < 70; ++i) many.push_back("t" + std::to_string(i));
  EXPECT_EQ(exchange({"POST", "/tutorials", headers, Json{{"dismissed", many}}.dump()}).json()["tutorials"].size(), 64u);
  // A body that can't be read changes nothing, as the 64 entries still there in the next line
  // show. An object without the list is valid and empties it, so the order of these calls matters.
  EXPECT_EQ(exchange({"POST", "/tutorials", headers, "not json"}).json()["error"], "Invalid tutorial list.");
  EXPECT_EQ(exchange({"GET", "/me", headers}).json()["tutorials"].size(), 64u);
  EXPECT_EQ(exchange({"POST", "/tutorials", headers, "{}"}).json()["tutorials"], Json::array());

  bm::testing::LogSince log;
  EXPECT_EQ(exchange({"POST", "/sign-out", headers}).json(), (Json{{"ok", true}}));
  EXPECT_TRUE(log.has("signed out"));
  EXPECT_TRUE(read_phone_account(host->phone_folder).devices.empty());
  // The same headers worked before, so the 401 comes from the device having been removed at
  // sign-out.
  EXPECT_EQ(exchange({"GET", "/me", headers}).status, 401);
}

TEST_F(PhoneSignInTest, DeviceNotesAndLinkChanges) {
  pair();
  bm::testing::LogSince log;
  auto headers = phone->auth_headers();
  // Two requests over Wi-Fi, two through the relay and one over Wi-Fi again. The way in is logged
  // when it changes, which gives Wi-Fi twice and the relay once, while the connection itself is
  // noted once.
  exchange({"GET", "/me", headers});
  exchange({"GET", "/me", headers});
  exchange({"GET", "/me", headers}, true);
  exchange({"GET", "/me", headers}, true);
  exchange({"GET", "/me", headers});
  EXPECT_EQ(log.count("' connected"), 1u);
  EXPECT_EQ(log.count("reaches the Mac over the Wi-Fi"), 2u);
  EXPECT_EQ(log.count("reaches the Mac through the relay"), 1u);

  // The file is compared byte for byte, so disconnecting an unknown device must leave its contents
  // exactly as they were.
  std::string before = *system::posix::read_file(host->phone_folder / "account.json");
  bm::testing::LogSince quiet;
  PhoneLinkStatus unchanged = disconnect_device(*host, "nobody");
  EXPECT_EQ(unchanged.devices.size(), 1u);
  EXPECT_FALSE(quiet.has("disconnected"));
  EXPECT_EQ(*system::posix::read_file(host->phone_folder / "account.json"), before);

  // A second phone of the same account; unlinking the account takes both.
  {
    // The device list is shared state and is changed under the lock. The block ends before
    // unlink_account is called, so the test no longer holds it then.
    auto guard = lock_phone_state(*host);
    Device copy = host->account.devices.at(0);
    // The copy needs an id of its own to count as another phone. It still belongs to the same
    // account, which is why unlinking has to take it as well.
    copy.id = "second1";
    host->account.devices.push_back(copy);
  }
  PhoneLinkStatus after = unlink_account(*host, "apple", "user-1");
  EXPECT_TRUE(after.accounts.empty());
  EXPECT_TRUE(after.devices.empty());
  EXPECT_TRUE(quiet.has("unlinked apple account and its phones"));
  EXPECT_TRUE(read_phone_account(host->phone_folder).devices.empty());
}

}  // namespace
}  // namespace bm::phone::testing
