// A page of our own in the real window under a private display: what the security
// policy lets it run and reach, and which window-layer commands it may call. GTK
// starts once per process, so this test has a program of its own.
#include <algorithm>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <optional>
#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "shell/app_config.h"
#include "shell/asset_hash.h"
#include "shell/assets.h"
#include "shell/events.h"
#include "shell/window.h"
#include "support/env.h"
#include "support/xvfb.h"

namespace bm::app::shell {
namespace {

// Gives the script's SHA-256 digest in Base64, inside the quoted form that a content security
// policy expects for an inline script.
std::string script_hash(std::string_view script) {
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_Digest(script.data(), script.size(), digest, &size, EVP_sha256(), nullptr);
  // 32 bytes become 44 Base64 characters and a closing zero byte, so 64 is enough, and the text
  // can be read as a C string.
  unsigned char text[64] = {};
  EVP_EncodeBlock(text, digest, 32);
  return "'sha256-" + std::string(reinterpret_cast<char*>(text)) + "'";
}

// This must equal the first inline script of the page byte for byte, since the hash covers the
// exact text between the tags. One changed space would block that script as well.
constexpr std::string_view kAllowedInline = "window.__allowed = 1;";
constexpr std::string_view kIndex =
    "<!doctype html><html><head><meta charset=\"utf-8\">"
    "<script>window.__allowed = 1;</script>"
    "<script>window.__blocked = 1;</script>"
    "<script src=\"/check.js\"></script></head><body></body></html>";
// Calls through the same message channel the front end's bridge uses, then reports.
constexpr std::string_view kCheck = R"JS(
const violations = [];
document.addEventListener("securitypolicyviolation", (e) => violations.push(e.effectiveDirective));
let next = 1;
const waiting = new Map();
window.__bmReply = (id, ok, value) => { waiting.get(id)(ok ? { ok: value } : { error: value }); };
const heard = [];
window.__bmEvent = (name, payload) => heard.push([name, payload]);
const call = (name, args) => new Promise((resolve) => {
  const id = next++;
  waiting.set(id, resolve);
  window.webkit.messageHandlers.bm.postMessage(JSON.stringify({ id, name, args: args || {} }));
});
(async () => {
  const answers = {};
  // The window stays on its own page, and no second window opens.
  location.href = "https://example.invalid/elsewhere";
  await new Promise((resolve) => setTimeout(resolve, 300));
  const stayed = location.href;
  const opened = window.open("https://example.invalid/popup") !== null;
  for (const name of ["plugin:window|title", "plugin:window|is_visible", "plugin:event|listen",
                      "plugin:app|version", "plugin:window|maximize", "plugin:window|set_size",
                      "plugin:updater|check", "plugin:bmpasskey|passkey"]) {
    answers[name] = await call(name, { event: "x" });
  }
  await call("plugin:event|emit", { event: "ping", payload: { n: 5 } });
  let fetched = "no";
  try { await fetch("https://example.invalid/data"); fetched = "yes"; } catch (e) { fetched = "refused"; }
  await new Promise((resolve) => {
    const image = new Image();
    image.onload = image.onerror = resolve;
    image.src = "https://example.invalid/picture.png";
  });
  await new Promise((resolve) => setTimeout(resolve, 200));
  await call("report", { answers, fetched, violations, stayed, opened, heard,
                         allowed: window.__allowed ?? null, blocked: window.__blocked ?? null });
})();
)JS";

// Holds the storage behind the asset table. The entries of hashes are views into hash_texts, so a
// copy of this struct would still point at the strings of the first one.
struct PageTable {
  std::vector<Asset> assets;
  std::vector<int> slots;
  std::vector<std::string> hash_texts;
  std::vector<std::string_view> hashes;
  AssetTable table{};

  PageTable() {
    // The assets take a pointer and a length into these strings, which are static so that the
    // bytes stay valid until the program ends.
    static const std::string index(kIndex), check(kCheck);
    assets = {{"/check.js", {reinterpret_cast<const unsigned char*>(check.data()), check.size()}},
              {"/index.html", {reinterpret_cast<const unsigned char*>(index.data()), index.size()}}};
    hash_texts = {script_hash(kAllowedInline)};
    hashes.assign(hash_texts.begin(), hash_texts.end());
    // Looks for a seed that puts the two keys into different slots out of four; the low two bits
    // of the hash pick the slot. Hashes 6 and 2 both give slot 2, so the next seed is tried, while
    // 6 and 3 give slots 2 and 3, and slots becomes -1, -1, 0, 1. A slot holds an index into
    // assets, or -1 when it is empty.
    for (uint64_t seed = 0;; ++seed) {
      slots.assign(4, -1);
      auto a = asset_hash(seed, assets[0].key) & 3, b = asset_hash(seed, assets[1].key) & 3;
      if (a == b) continue;
      slots[a] = 0;
      slots[b] = 1;
      table = {seed, assets, slots, hashes};
      return;
    }
  }
};

TEST(WindowPage, ThePolicyAndTheCommandPermissionsHoldInTheRealView) {
  testing::XvfbDisplay x;
  ASSERT_FALSE(x.display().empty());
  // The display has to be running and named in the environment before run_window starts.
  testing::ScopedEnv display("DISPLAY", x.display().c_str());
  testing::ScopedEnv no_window("BRINDLEMOR_NO_WINDOW", nullptr);

  PageTable page;
  AppContext context = app_context(page.table);
  auto main = take_main_window(context.config);
  ASSERT_TRUE(main);

  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Json> report;
  Invoker invoke = [&](std::string_view name, Json args, Reply reply) {
    // Only the page's final report is taken here. For other names false says that this invoker
    // doesn't handle them, so an answer to them doesn't come from this test.
    if (name != "report") return false;
    {
      // The lock covers the store alone and is released before the notification, so the woken
      // thread needn't wait for it.
      std::lock_guard lock(mutex);
      report = std::move(args);
    }
    changed.notify_all();
    reply(Json());
    return true;
  };
  // Ends the loop once the page reported, or after a minute without a report.
  std::jthread ender([&] {
    std::unique_lock lock(mutex);
    // The predicate covers a report that arrives before the wait begins, as well as spurious
    // wake-ups. The signal is sent in both outcomes, so a silent page ends in the failed check for
    // a report and not in a hang.
    changed.wait_for(lock, std::chrono::seconds(60), [&] { return report.has_value(); });
    ::kill(::getpid(), SIGTERM);
  });
  EventBus events;
  // Blocks this thread in the window's loop until the other thread's SIGTERM, which must count as
  // an orderly end with code 0.
  EXPECT_EQ(run_window(invoke, events, context, *main, {}), 0);
  ender.join();

  ASSERT_TRUE(report) << "the page never reported";
  // Each answer is an object with either "ok" or "error", as the page's __bmReply wraps it.
  const Json& answers = (*report)["answers"];
  EXPECT_EQ(answers["plugin:window|title"], (Json{{"ok", "Brindlemor"}}));
  EXPECT_EQ(answers["plugin:window|is_visible"], (Json{{"ok", true}}));
  // The value is a number that the test can't foresee, so only its type is checked.
  EXPECT_TRUE(answers["plugin:event|listen"]["ok"].is_number_integer()) << answers.dump();
  EXPECT_EQ(answers["plugin:app|version"], (Json{{"ok", "0.1.0"}}));
  for (const char* refused :
       {"plugin:window|maximize", "plugin:window|set_size", "plugin:updater|check", "plugin:bmpasskey|passkey"}) {
    ASSERT_TRUE(answers[refused].contains("error")) << refused << " " << answers.dump();
    EXPECT_TRUE(answers[refused]["error"].get<std::string>().starts_with(std::string(refused) + " not allowed"))
        << answers[refused];
  }
  // The emitted event must come back to the page exactly once, with its payload intact, although
  // the page's own listen call named "x".
  EXPECT_EQ((*report)["heard"], Json::parse(R"([["ping", {"n": 5}]])"));
  // The page tried to leave for another address and waited 300 ms before it read its location.
  EXPECT_EQ((*report)["stayed"], "brindlemor-app://localhost/index.html");
  EXPECT_EQ((*report)["opened"], false);
  // Only the inline script whose hash came with the document ran.
  EXPECT_EQ((*report)["allowed"], 1);
  // The page turns a variable that was never set into null, so null means that the second inline
  // script didn't run.
  EXPECT_EQ((*report)["blocked"], nullptr);
  EXPECT_EQ((*report)["fetched"], "refused");
  std::vector<std::string> violations = (*report)["violations"];
  // A failed fetch proves little by itself, because a name under .invalid doesn't resolve anyway.
  // The connect-src violation shows that the policy stopped it.
  EXPECT_NE(std::find(violations.begin(), violations.end(), "connect-src"), violations.end()) << report->dump();
  // The picture can't load from that host either, so the test looks for the absence of a violation
  // and not for a loaded image.
  EXPECT_EQ(std::find(violations.begin(), violations.end(), "img-src"), violations.end())
      << "HTTPS images are allowed: " << report->dump();
}

}  // namespace
}  // namespace bm::app::shell
