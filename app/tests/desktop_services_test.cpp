// The desktop services start for real here (timer, broker and browser service threads
// included), so this program holds nothing else.
#include "desktop_services.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "bot/webhook_token.h"
#include "browser/service_file.h"
#include "consent.h"
#include "phone/phone_hooks.h"
#include "reliability/reporting.h"
#include "run_modes.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/phone_stand_in.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::app {
namespace {

namespace fs = std::filesystem;

// Two tests cover the consent gate and the start behind it. The first writes consent records to
// the data folder and asks whether each one counts. The second calls the start repeatedly as its
// preconditions are met one by one, expecting silence until consent, plain arguments and an
// application are all there, and silence again once it has started. The order matters, because
// program arguments, phone hooks, log and data folder are shared by the whole process and the
// services start once in it.
void write_consent(std::string_view text) {
  fs::create_directories(system::data_dir());
  // The stream is a temporary, so the file is flushed and closed when this statement ends and the
  // next read sees the whole text. Opening it also truncates what the previous case wrote.
  std::ofstream(system::data_dir() / "reporting.json") << text;
}

// A record counts with consentVersion 1, a non-zero acceptedAt and an install of 32 hex digits in
// either case. The refused installs have 31 digits, 33 digits, and 32 characters ending in "g", so
// length and alphabet are tested apart.
TEST(DiagnosticsConsent, CountsOnlyAWholeRecordOfTheFirstConsentVersion) {
  set_program_args({});
  const std::string hex32 = "0123456789abcdef0123456789abcdef";
  const struct {
    std::string text;
    bool given;
  } cases[] = {
      {R"({"consentVersion":1,"acceptedAt":5,"install":")" + hex32 + "\"}", true},
      {R"({"consentVersion":1,"acceptedAt":5,"install":"0123456789ABCDEF0123456789ABCDEF"})", true},
      {R"({"consentVersion":2,"acceptedAt":5,"install":")" + hex32 + "\"}", false},
      {R"({"consentVersion":1,"acceptedAt":0,"install":")" + hex32 + "\"}", false},
      {R"({"consentVersion":1,"acceptedAt":5,"install":")" + hex32.substr(1) + "\"}", false},
      {R"({"consentVersion":1,"acceptedAt":5,"install":")" + hex32 + "0\"}", false},
      {R"({"consentVersion":1,"acceptedAt":5,"install":")" + hex32.substr(1) + "g\"}", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    write_consent(c.text);
    EXPECT_EQ(diagnostics_consent_given(), c.given) << c.text;
  }
  fs::remove(system::data_dir() / "reporting.json");
  EXPECT_FALSE(diagnostics_consent_given());
  // With no record on file, the argument alone makes the answer true.
  set_program_args({"--smoke"});
  EXPECT_TRUE(diagnostics_consent_given());
  // The arguments outlive this test, so they are put back for whatever runs next in the process.
  set_program_args({});
}

TEST(DesktopServices, StartOnceConsentIsGivenAndTheApplicationHoldsItsAgentWindows) {
  const fs::path data = system::data_dir();
  const fs::path service_file = data / std::string(browser::kServiceFileName);
  testing::ScopedEnv windowed("BRINDLEMOR_NO_WINDOW", nullptr);
  set_program_args({});
  phone::reset_phone_hooks_for_testing();
  bool first_waker_ran = false;
  // This takes the waker's place before the start does. The start must then log that it kept the
  // first, and calling the waker later must set this flag.
  ASSERT_TRUE(phone::set_start_waker([&] { first_waker_ran = true; }));

  fs::remove(data / "reporting.json");
  testing::LogSince before_consent;
  start_desktop_services();
  EXPECT_EQ(before_consent.text(), "");
  ASSERT_TRUE(reliability::record_consent(data, true));
  // Consent is on record from here on, so missing consent no longer explains the silence of the
  // next three starts.
  testing::LogSince quiet;
  set_program_args({"--smoke"});
  start_desktop_services();
  set_program_args({"--measure"});
  start_desktop_services();
  set_program_args({});
  start_desktop_services();  // the application holds no agent windows yet
  EXPECT_EQ(quiet.text(), "");
  EXPECT_FALSE(fs::exists(service_file));

  // A project with a webhook and no phone: the program listens, for webhooks only.
  const fs::path hub = data / "hub" / "shop-1a2b";
  auto token = bot::issue_webhook_token(hub, false);
  ASSERT_TRUE(token) << token.error();

  shell::EventBus events;
  // This was the last thing missing: the same call with the same arguments was silent above and
  // now starts everything.
  set_desktop_app({&events, browser::new_chrome_driver(std::nullopt)});
  testing::LogSince log;
  start_desktop_services();
  std::string text = log.text();
  std::size_t kept = text.find("mobile: the phone's start waker was set already: kept the first");
  std::size_t listening = text.find("browser: chrome browser service listening on 127.0.0.1:");
  std::size_t started = text.find("app: consent verified: desktop services started");
  // The three finds are asserted before their positions are compared, since npos is the largest
  // size_t and would distort the order checks.
  ASSERT_NE(kept, std::string::npos) << text;
  ASSERT_NE(listening, std::string::npos) << text;
  ASSERT_NE(started, std::string::npos) << text;
  EXPECT_LT(kept, listening);
  EXPECT_LT(listening, started);
  EXPECT_FALSE(log.has("windowless"));
  EXPECT_TRUE(log.has("panel_rpc=false"));

  // The listener comes up after the start has returned, so this polls for up to about 30 seconds
  // (3000 waits of 10 ms). Running out is not a failure here; the assertion after it reports that.
  for (int i = 0; i < 3000 && !log.has("(phone relay/push/bonjour deferred)"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(log.has("mobile: listening for webhooks on port ")) << log.text();
  int port = std::stoi(testing::read_text(data / "mobile" / "port"));
  const std::string push = R"({"ref":"refs/heads/main","commits":[],"repository":{"full_name":"team/app"}})";
  std::map<std::string, std::string> sent = {{"X-GitHub-Event", "push"},
                                             {"X-GitHub-Delivery", "start-1"},
                                             {"X-Hub-Signature-256", "sha256=" + bot::hmac_sha256_hex(*token, push)},
                                             {"Content-Type", "application/json"}};
  auto [status, body] = testing::PhoneStandIn::split_reply(
      testing::PhoneStandIn::http(port, "POST", "/hook/v1/shop-1a2b", push, sent));
  EXPECT_EQ(status, 200) << body;
  // Read without waiting: the event has to be on disk by the time the 200 arrives.
  EXPECT_NE(testing::read_text(hub / "events" / "events.jsonl").find("\"topic\":\"github.push\""), std::string::npos);
  // 64 zeros have the length of a real SHA-256 hex digest, so the request is refused for a
  // mismatch and not for its shape. The new delivery id keeps it from passing for a repeat of the
  // first.
  sent["X-Hub-Signature-256"] = "sha256=" + std::string(64, '0');
  sent["X-GitHub-Delivery"] = "start-2";
  EXPECT_EQ(testing::PhoneStandIn::split_reply(testing::PhoneStandIn::http(port, "POST", "/hook/v1/shop-1a2b", push,
                                                                             sent)).first,
            404);
  // A wrong signature writes nothing.
  EXPECT_EQ(system::lines_of(testing::read_text(hub / "events" / "events.jsonl")).size(), 1u);

  auto file = browser::read_service_file(data);
  ASSERT_TRUE(file);
  // The browser service runs on threads of this program, so the file names this very process.
  EXPECT_EQ(file->pid, static_cast<std::uint32_t>(::getpid()));
  phone::start_waker()();
  EXPECT_TRUE(first_waker_ran);
  EXPECT_TRUE(phone::issue_comment_handler());
  auto hooks = phone::update_hooks();
  ASSERT_TRUE(hooks.check);
  EXPECT_EQ(hooks.check(false).body["app"]["status"], "unchecked");
  auto counted = reliability::read_reporting_settings(data);
  ASSERT_EQ(counted.days.size(), 1u);
  // The starts that were turned away earlier added nothing: one launch is counted, for the one
  // that went through.
  EXPECT_EQ(counted.days.begin()->second["app.launch"], 1u);

  // The vault broker's thread says it started on its own time: let it, so only a second
  // start could write after this point.
  for (int i = 0; i < 500 && !log.has("vault: vault-broker and session IPC listener started"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(log.has("vault: vault-broker and session IPC listener started")) << log.text();
  testing::LogSince again;
  start_desktop_services();
  EXPECT_EQ(again.text(), "");
  EXPECT_EQ(reliability::read_reporting_settings(data).days.begin()->second["app.launch"], 1u);
}

}  // namespace
}  // namespace bm::app
