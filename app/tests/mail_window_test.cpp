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
  ASSERT_TRUE(page_until("localStorage.setItem('page', 'mail'); location.reload(); return true;"));
  ASSERT_TRUE(page_until(R"(const sync = document.querySelector('.mail-sync');
      if (!sync || sync.disabled) return false; sync.click(); return true;)"))
      << program->output();
  ASSERT_TRUE(page_until(R"(return [...document.querySelectorAll('.mail-row')]
      .some((r) => r.innerText.includes('Window report'));)"))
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

}  // namespace
}  // namespace bm::app
