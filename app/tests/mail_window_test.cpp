// The Mail screen in the real desktop window under a private X display, against a real
// Dovecot: the synced mail is listed and read, and the screenshot shows the open row
// and the picture chip drawn.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "mail/connect_account.h"
#include "mail/imap_session.h"
#include "road/window_test.h"
#include "support/dovecot_server.h"
#include "support/files.h"
#include "support/keyring_session.h"
#include "system/paths.h"

namespace bm::app {
namespace {

using bm::testing::DovecotServer;

class MailWindow : public road::WindowTest {
 protected:
  MailWindow() : WindowTest("1600x1000x24", "bm-mail-window") {}

  void prepare() override {
    mail::MailAccount server;
    server.imap_host = "localhost";
    server.imap_port = dovecot.imaps_port();
    server.username = std::string(DovecotServer::user);
    server.password = std::string(DovecotServer::password);
    auto session = mail::imap_connect(server);
    ASSERT_TRUE(session) << session.error();
    const std::string message =
        "From: Bob Kim <bob@example.test>\r\nTo: alice@example.test\r\nSubject: Window report\r\n"
        "Date: Sat, 26 Dec 2026 10:00:00 +0000\r\nMessage-ID: <window@example.test>\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
        "The figures are in the picture.\r\n--b\r\nContent-Type: image/png; name=\"chart.png\"\r\n"
        "Content-Disposition: attachment; filename=\"chart.png\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "iVBORw0KGgoAAAANSUhEUg==\r\n--b--\r\n";
    ASSERT_TRUE(mail::imap_command(*session, fmt::format("APPEND INBOX () {{{}+}}\r\n{}", message.size(), message)));

    mail::AccountInput input;
    input.label = "Work";
    input.email = "alice@example.test";
    input.provider = "custom";
    input.imap_host = "localhost";
    input.imap_port = dovecot.imaps_port();
    input.imap_tls = mail::MailTls::implicit;
    input.smtp_host = "localhost";
    input.smtp_port = 2525;
    input.smtp_tls = mail::MailTls::plain;
    input.username = std::string(DovecotServer::user);
    input.password = std::string(DovecotServer::password);
    auto added = mail::add_mail_account(system::data_dir(), input);
    ASSERT_TRUE(added) << added.error();
  }

  bm::testing::KeyringSession keyring;
  bm::testing::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", keyring.address().c_str()};
  DovecotServer dovecot;
  bm::testing::ScopedEnv trust{"SSL_CERT_FILE", dovecot.ca_file().c_str()};
};

TEST_F(MailWindow, TheSyncedMailIsListedReadAndItsPictureChipDrawn) {
  ASSERT_TRUE(program->reload("localStorage.setItem('page', 'mail');"));
  // The screen syncs by itself on opening; a sync asked by the button brings the mail
  // when that first one has not (yet).
  ASSERT_TRUE(page_until(R"(if ([...document.querySelectorAll('.mail-row')]
        .some((r) => r.innerText.includes('Window report'))) return true;
      const sync = document.querySelector('.mail-sync');
      if (!sync || sync.disabled) return false; sync.click(); return true;)",
                         std::chrono::seconds(60)))
      << program->output();
  ASSERT_TRUE(page_until(R"(return [...document.querySelectorAll('.mail-row')]
      .some((r) => r.innerText.includes('Window report'));)",
                         std::chrono::seconds(60)))
      << page_value("return document.querySelector('.mail')?.innerText ?? '';").dump();
  const std::string listed = screen();
  ASSERT_TRUE(page_until(R"(const row = [...document.querySelectorAll('.mail-row')]
      .find((r) => r.innerText.includes('Window report'));
      if (!row) return false; row.click(); return true;)"))
      << page_value("return document.querySelector('.mail')?.innerText ?? '';").dump();
  ASSERT_TRUE(page_until("return !!document.querySelector('.mail-reader .mail-chip');"))
      << page_value("return document.querySelector('.mail')?.innerText ?? '';").dump();
  EXPECT_EQ(page_value("return document.querySelector('.mail-reader .mail-text').innerText.trim();"),
            Json("The figures are in the picture."));
  EXPECT_EQ(page_value("return document.querySelector('.mail-reader h2').innerText;"), Json("Window report"));

  // The picture's chip is drawn in its own colour, over at least half of its box.
  Json background =
      page_value("return getComputedStyle(document.querySelector('.mail-reader .mail-chip')).backgroundColor;");
  auto colour = road::parse_rgb(background);
  ASSERT_TRUE(colour) << background.dump();
  Json box = page_value(
      "const r = document.querySelector('.mail-reader .mail-chip').getBoundingClientRect(); return [r.width, r.height];");
  std::size_t chip_area = std::size_t(box[0].get<double>() * box[1].get<double>());
  ASSERT_GT(chip_area, 100u);
  std::string shown = screen();
  EXPECT_GT(road::pixels_of(shown, *colour), road::pixels_of(listed, *colour) + chip_area / 2)
      << "the attached file's chip is not drawn";
}

// No account yet: the window opens on the set-up card, and an account added from it lists
// its mail.
class MailSetupWindow : public road::WindowTest {
 protected:
  MailSetupWindow() : WindowTest("1600x1000x24", "bm-mail-setup-window") {}

  void prepare() override {
    mail::MailAccount server;
    server.imap_host = "localhost";
    server.imap_port = dovecot.imaps_port();
    server.username = std::string(DovecotServer::user);
    server.password = std::string(DovecotServer::password);
    auto session = mail::imap_connect(server);
    ASSERT_TRUE(session) << session.error();
    const std::string message =
        "From: Bob Kim <bob@example.test>\r\nTo: alice@example.test\r\nSubject: Card report\r\n"
        "Date: Sat, 26 Dec 2026 10:00:00 +0000\r\nMessage-ID: <card@example.test>\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n\r\nAdded from the card.\r\n";
    ASSERT_TRUE(mail::imap_command(*session, fmt::format("APPEND INBOX () {{{}+}}\r\n{}", message.size(), message)));
  }

  // The blue of a drawn element, over its box: how many pixels it should at least cover.
  std::size_t half_area(const std::string& selector) {
    Json box = page_value(fmt::format(
        "const r = document.querySelector('{}').getBoundingClientRect(); return [r.width, r.height];", selector));
    return std::size_t(box[0].get<double>() * box[1].get<double>()) / 2;
  }

  // A data folder of its own: the program's shared one may hold another case's account.
  bm::testing::TempDir own{"bm-mail-setup-data"};
  bm::testing::ScopedEnv data{"BRINDLEMOR_HOME", (own.path() / ".brindlemor").c_str()};
  bm::testing::KeyringSession keyring;
  bm::testing::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", keyring.address().c_str()};
  DovecotServer dovecot;
  bm::testing::ScopedEnv trust{"SSL_CERT_FILE", dovecot.ca_file().c_str()};
};

TEST_F(MailSetupWindow, AnAccountAddedFromTheCardListsItsMail) {
  ASSERT_TRUE(program->reload("localStorage.setItem('page', 'mail');"));
  ASSERT_TRUE(page_until("return !!document.querySelector('.mail-setup-card .mail-pill.chosen');"))
      << page_value("return document.querySelector('main, body')?.innerText ?? '';").dump();
  // The light look's accent: the chosen provider and the compose button are filled with it.
  const road::Rgb blue{0x3b, 0x42, 0x4d};
  const std::size_t pill = half_area(".mail-setup-card .mail-pill.chosen");
  const std::string card = screen();
  EXPECT_GT(road::pixels_of(card, blue), pill) << "the chosen provider is not drawn";

  // The page's inputs are React's: their values are set the way typing sets them.
  ASSERT_TRUE(page_until(fmt::format(R"(
      const pills = [...document.querySelectorAll('.mail-pill')];
      pills.find((p) => p.textContent === 'IMAP / SMTP').click();
      const field = (label) => [...document.querySelectorAll('.mail-setup-card label')]
        .find((l) => l.textContent.startsWith(label))?.querySelector('input, select');
      const put = (label, value) => {{
        const el = field(label);
        if (!el) return false;
        const proto = el.tagName === 'SELECT' ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
        Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
        el.dispatchEvent(new Event(el.tagName === 'SELECT' ? 'change' : 'input', {{ bubbles: true }}));
        return true;
      }};
      return put('Email address', 'alice@example.test') && put('App password', '{}') && put('Name', 'Card')
        && put('IMAP server', 'localhost') && put('IMAP port', '{}') && put('SMTP server', 'localhost')
        && put('SMTP port', '2525') && put('SMTP security', 'plain');)",
                                     DovecotServer::password, dovecot.imaps_port())));
  ASSERT_TRUE(page_until(R"(const b = document.querySelector('.mail-setup-card button[type=submit]');
      if (!b || b.disabled) return false; b.click(); return true;)"));
  ASSERT_TRUE(page_until(R"(return [...document.querySelectorAll('.mail-row')]
      .some((r) => r.innerText.includes('Card report'));)",
                         std::chrono::seconds(60)))
      << page_value("return document.querySelector('.mail')?.innerText ?? '';").dump();
  EXPECT_EQ(page_value("return document.querySelector('.mail-account-email')?.innerText;"), Json("alice@example.test"));
  EXPECT_EQ(page_value("return !!document.querySelector('.mail-setup-card');"), Json(false));

  // The client replaces the card: its compose button is drawn in the same blue.
  const std::size_t compose = half_area(".mail-compose");
  const std::string listed = screen();
  EXPECT_GT(road::pixels_of(listed, blue), compose) << "the mail client is not drawn";
}

}  // namespace
}  // namespace bm::app
