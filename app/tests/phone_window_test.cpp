// Connect Phone in the real desktop window under a private X display: the pointer opens
// it from the sidebar's settings menu, the QR code in the screenshot reads back, with a
// real QR reader, as the pairing link the dialog shows, and the stand-in phone pairs with
// what it read.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>

#include "phone/phone_account.h"
#include "reliability/process.h"
#include "road/window_test.h"
#include "support/env.h"
#include "support/files.h"
#include "support/phone_stand_in.h"
#include "support/temp_dir.h"
#include "system/hash.h"
#include "system/paths.h"

namespace bm::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Rect {
  int left, top, width, height;
};

class PhoneWindow : public road::WindowTest {
 protected:
  PhoneWindow() : WindowTest("1024x768x24", "bm-phone-window") {}
  void prepare() override {
    phone::AccountFile account;
    account.identities.push_back({"apple", "apple-sub", std::string("kim@example.test"), std::nullopt,
                                  "2026-01-01T00:00:00Z"});
    phone::Device device;
    device.id = "devAAAA1";
    device.name = "Kim's phone";
    device.identity = "apple:apple-sub";
    device.tokenHash = std::string(64, '0');
    device.added = device.seen = "2026-01-01T00:00:00Z";
    account.devices.push_back(device);
    phone::write_phone_account(system::data_dir() / "mobile", account);
  }

  std::optional<Rect> rect_of(const std::string& selector) {
    auto value = program->page(fmt::format(
        "const e = document.querySelector({}); if (!e) return null; const r = e.getBoundingClientRect();"
        "return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];",
        Json(selector).dump()));
    if (!value || !value->is_array()) return std::nullopt;
    return Rect{(*value)[0].get<int>(), (*value)[1].get<int>(), (*value)[2].get<int>(), (*value)[3].get<int>()};
  }

  void click_on(const std::string& selector) {
    auto at = rect_of(selector);
    ASSERT_TRUE(at) << selector << " is not on the page";
    reliability::ChildCommand xdo;
    xdo.program = "xdotool";
    xdo.args = {"search", "--sync", "--onlyvisible", "--name", "Brindlemor", "mousemove", "--window", "%1", "--sync",
                std::to_string(at->left + at->width / 2), std::to_string(at->top + at->height / 2), "click", "1"};
    auto done = reliability::wait_with_timeout(xdo, 10s, false);
    ASSERT_TRUE(done) << done.error();
    ASSERT_TRUE(done->success) << "xdotool: " << done->stderr_bytes;
  }

  // A data folder of its own, whose master key is its vault.key: the phone key is sealed
  // under it without asking a Secret Service that this display does not have.
  bm::testing::TempDir data_home{"bm-phone-data"};
  bm::testing::ScopedEnv data{"BRINDLEMOR_HOME", (data_home.path() / "data").c_str()};
  bm::testing::ScopedEnv english{"BRINDLEMOR_LANGUAGE", "en"};
  bm::testing::ScopedEnv no_relay{"BRINDLEMOR_RELAY", "off"};
  // Apple's sign-in keys, served by the stand-in on 127.0.0.1; the program is pointed at them.
  bm::testing::PhoneStandIn sign_in_service{""};
  bm::testing::ScopedEnv apple_keys{"BRINDLEMOR_APPLE_KEYS_URL", sign_in_service.keys_url().c_str()};
};

// One field of the pairing link's query, as it stands there.
std::string link_field(const std::string& link, const std::string& name) {
  std::size_t at = link.find("?" + name + "=");
  if (at == std::string::npos) at = link.find("&" + name + "=");
  if (at == std::string::npos) return "";
  at += name.size() + 2;
  return link.substr(at, link.find('&', at) - at);
}

// What zbarimg reads in the whole screenshot (RGB bytes of a screen of this size).
std::string read_qr(const std::string& rgb, int screen_width, int screen_height, const fs::path& folder) {
  std::string ppm = fmt::format("P6\n{} {}\n255\n", screen_width, screen_height) + rgb;
  bm::testing::write_file(folder / "qr.ppm", ppm);
  std::string command = fmt::format("zbarimg --quiet --raw '{}' 2>/dev/null", (folder / "qr.ppm").string());
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char buffer[512];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  ::pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST_F(PhoneWindow, ThePointerOpensConnectPhoneAndAPhonePairsWithTheQrCodeOnTheScreen) {
  const std::string settings = "[aria-label=\"Sidebar settings\"]";
  ASSERT_TRUE(page_until(fmt::format("return !!document.querySelector({});", Json(settings).dump()), 60s))
      << program->output();
  click_on(settings);
  ASSERT_TRUE(page_until("return [...document.querySelectorAll('.sidebar-menu [role=menuitem]')]"
                         ".some(b => b.textContent === 'Connect Phone…');"));
  ASSERT_TRUE(page_value("const b = [...document.querySelectorAll('.sidebar-menu [role=menuitem]')]"
                         ".find(b => b.textContent === 'Connect Phone…'); b.setAttribute('data-phone', '1'); return true;")
                  .is_boolean());
  click_on("[data-phone='1']");
  ASSERT_TRUE(page_until("return !!document.querySelector('.phone-qr svg') && "
                         "/^\\d{3} \\d{3}$/.test(document.querySelector('[data-testid=phone-code]').textContent);"))
      << "the dialog did not show its code and QR code: "
      << page_value("return document.body.innerText.slice(0, 600);").dump() << program->output();
  ASSERT_TRUE(page_until("return document.body.textContent.includes(\"Kim's phone\");"));
  std::string link = page_value("return document.querySelector('.phone-qr svg').getAttribute('data-payload');")
                         .get<std::string>();
  std::string code =
      page_value("return document.querySelector('[data-testid=phone-code]').textContent;").get<std::string>();
  ASSERT_TRUE(link.starts_with("brindlemor://pair?h=")) << link;

  // Kim's phone was paired, yet no key was kept: the dialog says phones must connect again.
  EXPECT_EQ(page_value("const n = document.querySelector('[data-testid=phone-key-changed]');"
                       "return n ? n.textContent : '';")
                .get<std::string>(),
            "This computer's key for phones was made anew. Phones that were connected must connect again.");
  int width = program->page("return screen.width;")->get<int>();
  int height = program->page("return screen.height;")->get<int>();
  std::string shot = screen();
  ASSERT_EQ(shot.size(), std::size_t(width) * height * 3);
  // A real QR reader finds the pairing link in the window's pixels, code included.
  EXPECT_EQ(read_qr(shot, width, height, work.path()), link);
  std::string digits = code.substr(0, 3) + code.substr(4);
  EXPECT_NE(link.find("&c=" + digits + "&"), std::string::npos) << link;
  // The key phones seal to was kept sealed, private to the user.
  fs::path key = system::data_dir() / "mobile" / "mac-key";
  ASSERT_TRUE(fs::exists(key));
  EXPECT_EQ(fs::file_size(key), 12u + 32u + 16u);
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // The phone pairs with what it scanned: the port, the computer's key and the code.
  std::string computer_key = link_field(link, "k");
  int port = std::stoi(link_field(link, "p"));
  bm::testing::PhoneStandIn phone(computer_key);
  auto challenge = phone.call(port, {"POST", "/challenge"});
  ASSERT_TRUE(challenge) << "the challenge was not answered sealed";
  std::string nonce = challenge->json()["nonce"];
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  Json claims = {{"iss", "https://appleid.apple.com"},
                 {"aud", "com.brindlemor.phone"},
                 {"sub", "lee-sub"},
                 {"exp", now.count() + 600},
                 {"iat", now.count()},
                 {"nonce", system::sha256_hex(fmt::format("bm-oauth-nonce-v1:{}:{}", computer_key, nonce))},
                 {"email", "lee@example.test"}};
  Json sign_in = {{"provider", "apple"},
                  {"token", sign_in_service.mint_token(claims)},
                  {"nonce", nonce},
                  {"device", "Lee's phone"},
                  {"code", link_field(link, "c")}};
  auto signed_in = phone.call(port, {"POST", "/sign-in", {}, sign_in.dump()});
  ASSERT_TRUE(signed_in);
  ASSERT_EQ(signed_in->status, 200) << signed_in->body;
  phone.token = signed_in->json()["token"];
  auto me = phone.call(port, {"GET", "/me", phone.auth_headers()});
  ASSERT_TRUE(me);
  EXPECT_EQ(me->json()["device"]["name"], "Lee's phone");
  EXPECT_EQ(me->json()["account"]["email"], "lee@example.test");

  // The open dialog lists the new phone and its account, and a used code is never shown again.
  ASSERT_TRUE(page_until("return document.body.textContent.includes(\"Lee's phone\") && "
                         "document.body.textContent.includes('lee@example.test');"))
      << page_value("return document.body.innerText.slice(0, 600);").dump();
  ASSERT_TRUE(page_until(fmt::format(
      "return /^\\d{{3}} \\d{{3}}$/.test(document.querySelector('[data-testid=phone-code]').textContent) && "
      "document.querySelector('[data-testid=phone-code]').textContent !== {};",
      Json(code).dump())));
  std::string fresh = page_value("return document.querySelector('.phone-qr svg').getAttribute('data-payload');")
                          .get<std::string>();
  EXPECT_NE(link_field(fresh, "c"), link_field(link, "c"));
  EXPECT_EQ(read_qr(screen(), width, height, work.path()), fresh);
}

}  // namespace
}  // namespace bm::app
