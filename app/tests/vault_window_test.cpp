// The Info tab in the real desktop window under a private X display: the owner check
// (pkcheck played by its stand-in) opens it, a saved secret shows only when asked, and
// the screenshot shows the tab drawn in the right pane.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "road/window_test.h"
#include "support/files.h"
#include "support/keyring_session.h"
#include "system/paths.h"
#include "vault/keyring_wait.h"

namespace bm::app {
namespace {

using namespace std::chrono_literals;

// GoogleTest builds the fixture before it calls SetUp, so the session bus, PATH and answer
// overrides are in force by the time any SetUp body runs. Members are built in the order declared,
// and bus reads the address of keyring, so keyring has to stay above it.
class VaultWindow : public road::WindowTest {
 protected:
  VaultWindow() : WindowTest("1600x1000x24", "bm-vault-window") {}

  bm::testing::KeyringSession keyring;
  bm::testing::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", keyring.address().c_str()};
  bm::testing::ScopedEnv path{
      "PATH", (bm::testing::source_path("tests/support/fake_pkcheck").string() + ":" + std::getenv("PATH")).c_str()};
  bm::testing::ScopedEnv answers{"BM_PKCHECK_ANSWERS", "dev.brindlemor.verify-user=0"};
};

TEST_F(VaultWindow, TheOwnerOpensTheTabAndASecretShowsOnlyWhenAsked) {
  // The script gives false until both the pill and the Unlock button exist, so the pill may be
  // clicked on several polls. Unlock is clicked once, because that same pass returns true.
  ASSERT_TRUE(page_until(R"(const pill = document.querySelector('.right-pills [data-mode="info"]');
      if (!pill) return false; pill.click();
      const unlock = [...document.querySelectorAll('.vault-locked button')].find((b) => b.textContent === 'Unlock');
      if (!unlock) return false; unlock.click(); return true;)"))
      << program->output();
  ASSERT_TRUE(page_until("return !!document.querySelector('.vault .vault-empty');")) << program->output();
  // This is the baseline for the pixel count below, so it has to be taken while the tab is open
  // and still holds no card.
  std::string empty = screen();

  // A saved item, through the screen's own form.
  ASSERT_TRUE(page_until(R"(const add = [...document.querySelectorAll('.vault-bar button')].find((b) => b.textContent === 'Add info');
      add.click(); return !!document.querySelector('.vault-form');)"));
  ASSERT_TRUE(page_until(R"(const form = document.querySelector('.vault-form');
      [...form.querySelectorAll('[role="radio"]')].find((b) => b.textContent === 'Environment variable').click();
      return true;)"));
  // The value goes in through the prototype's own setter, followed by a bubbling input event,
  // because a framework that wraps the element's value property can miss a plain assignment. The
  // inputs are taken by position: the name first, then the secret.
  ASSERT_TRUE(page_until(R"(const form = document.querySelector('.vault-form');
      const set = (input, value) => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
        input.dispatchEvent(new Event('input', { bubbles: true }));
      };
      const inputs = form.querySelectorAll('input');
      set(inputs[0], 'DEPLOY_TOKEN'); set(inputs[1], 'window-secret-4411');
      [...form.querySelectorAll('button')].find((b) => b.textContent === 'Save').click(); return true;)"));
  ASSERT_TRUE(page_until("return !!document.querySelector('.vault-card[aria-label=\"DEPLOY_TOKEN\"]');"))
      << page_value("return document.querySelector('.vault').innerText;").dump();
  // The card is already present here, so this proves that saving alone does not put the secret in
  // the page's rendered text.
  EXPECT_EQ(page_value("return document.body.innerText.includes('window-secret-4411');"), Json(false));

  // The saved item is on screen: its kind chip is drawn in the chip's colour.
  Json background = page_value(
      "return getComputedStyle(document.querySelector('.vault-card[aria-label=\"DEPLOY_TOKEN\"] .vault-chip'))"
      ".backgroundColor;");
  auto colour = road::parse_rgb(background);
  ASSERT_TRUE(colour) << background.dump();
  Json box = page_value(R"(const r = document.querySelector('.vault-card[aria-label="DEPLOY_TOKEN"] .vault-chip')
      .getBoundingClientRect(); return [r.width, r.height];)");
  std::size_t chip_area = std::size_t(box[0].get<double>() * box[1].get<double>());
  // A collapsed chip would make the bound below nearly empty: with an area of 0, a single new
  // pixel would pass.
  ASSERT_GT(chip_area, 100u);
  std::string saved = screen();
  // Subtracting the baseline discounts the same colour elsewhere in the window, and half the area
  // leaves room for the chip's text and edges. A chip of 80 by 20 has an area of 1600, so more
  // than 800 new pixels are needed.
  EXPECT_GT(road::pixels_of(saved, *colour), road::pixels_of(empty, *colour) + chip_area / 2)
      << "the saved item is not drawn";

  ASSERT_TRUE(page_until(R"(const card = document.querySelector('.vault-card[aria-label="DEPLOY_TOKEN"]');
      [...card.querySelectorAll('button')].find((b) => b.textContent === 'Show').click(); return true;)"));
  EXPECT_TRUE(page_until("return document.body.innerText.includes('window-secret-4411');"));
}

TEST_F(VaultWindow, TheKeyringNoticeShowsWhileAMailCallWaitsAndClosingItAnswersTheCall) {
  ASSERT_TRUE(page_until("return !!document.querySelector('.right-pane');")) << program->output();
  // The notice must be absent first, so that its later appearance can be put down to the marker
  // file.
  EXPECT_EQ(page_value("return !!document.querySelector('.keyring-notice');"), Json(false));
  std::string before = screen();

  // A mail call of another process waits for the keyring: its marker is the only channel.
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  // The file name repeats the id stored inside the marker, and the marker carries the present time
  // in milliseconds since 1970.
  std::filesystem::path marker = vault::keyring_waits_dir(system::data_dir()) / "4242-1.json";
  bm::testing::write_file(marker, vault::to_json(vault::KeyringWaiting{"4242-1", "mail_send", "agent", now.count()}).dump());
  ASSERT_TRUE(page_until("const n = document.querySelector('[aria-label=\"Locked keyring notice\"]');"
                         "return !!n && n.innerText.includes(\"The keyring is locked, so an agent's mail request is "
                         "waiting\") && n.innerText.includes('Open keyring');"))
      << program->output();

  // The notice is drawn: its open button in the accent colour.
  Json background = page_value("return getComputedStyle(document.querySelector('.keyring-open')).backgroundColor;");
  auto colour = road::parse_rgb(background);
  ASSERT_TRUE(colour) << background.dump();
  Json box = page_value("const r = document.querySelector('.keyring-open').getBoundingClientRect(); return [r.width, r.height];");
  std::size_t area = std::size_t(box[0].get<double>() * box[1].get<double>());
  ASSERT_GT(area, 100u);
  std::string shown = screen();
  // The same half-area rule as for the chip applies, measured against the picture taken before the
  // marker was written.
  EXPECT_GT(road::pixels_of(shown, *colour), road::pixels_of(before, *colour) + area / 2) << "the notice is not drawn";

  ASSERT_TRUE(page_until(R"(const n = document.querySelector('.keyring-notice');
      [...n.querySelectorAll('button')].find((b) => b.textContent === 'Close').click(); return true;)"));
  EXPECT_TRUE(page_until("return !document.querySelector('.keyring-notice');"));
  // The notice leaving the page does not show that the waiting call was answered; the marker's
  // removal does. It is polled because the file may go later than the element.
  EXPECT_TRUE(road::poll_until(30s, [&] { return !std::filesystem::exists(marker); }))
      << "closing the notice left the waiting call's marker";
}

}  // namespace
}  // namespace bm::app
