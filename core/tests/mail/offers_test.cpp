/*
 * Checks how inbox mail is recognised as a job offer or business proposal and how a scan turns
 * proposals into CRM leads. The classifier tests pass single rows to classify_offer_mail() and the
 * small text helpers. The scan tests insert rows into a temporary mail database, run
 * scan_offer_mail() at a fixed time, then look at the leads, the log and the cursor file.
 * OfferHooks stands in for the CRM and must be alive while such code runs. The cursor carries
 * progress from one scan to the next, so the order of inserts and scans matters.
 */
#include "mail/offers.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mail/mail_db.h"
#include "mail/mail_hooks.h"
#include "mail/scan_cursor.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/text.h"

namespace bm::mail {
namespace {

namespace fs = std::filesystem;

// The default name is a marker that is replaced by plain Jane Doe, so a test can still pass an
// empty string to get a mail without a sender name.
OfferMailRow row(std::string subject, std::string from = "Jane Doe <x>", std::string addr = "jane@acme-labs.com",
                 std::string body = "") {
  OfferMailRow r;
  r.id = 9;
  r.subject = std::move(subject);
  r.from_name = from == "Jane Doe <x>" ? "Jane Doe" : std::move(from);
  r.from_addr = std::move(addr);
  r.body = std::move(body);
  return r;
}

// A domain's organisation as the CRM would give it, for the proposals' fallback.
class OfferHooks {
 public:
  // Installs the hooks for the lifetime of this object. The lead hook captures this, so the
  // destructor has to replace the hooks before the leads vector goes away.
  OfferHooks() {
    MailOfferHooks hooks;
    // Takes the label before the first dot and raises its first letter: acme-labs.com gives
    // Acme-labs. A gmail.com address gives no organisation, so the proposal's company stays empty.
    hooks.organisation_of_domain = [](std::string_view domain) -> std::optional<std::string> {
      if (domain == "gmail.com") return std::nullopt;
      std::string label(domain.substr(0, domain.find('.')));
      label[0] = static_cast<char>(std::toupper(label[0]));
      return label;
    };
    // Three outcomes matter to the scan: true for a new lead, false for a source already held, and
    // an error when saving fails. A company named "fails" triggers the error, which a test reaches
    // through a subject tag.
    hooks.add_offer_lead = [this](const fs::path&, const OfferLead& lead) -> std::expected<bool, std::string> {
      for (const OfferLead& l : leads)
        if (l.source == lead.source) return false;
      if (lead.company == "fails") return std::unexpected("The CRM could not be saved.");
      leads.push_back(lead);
      return true;
    };
    set_mail_offer_hooks(hooks);
  }
  ~OfferHooks() { set_mail_offer_hooks({}); }
  std::vector<OfferLead> leads;
};

TEST(OfferClassifyTest, ProposalsAreSortedByKindAndRepliesAdsAndMachinesLeftOut) {
  OfferHooks hooks;
  struct Case {
    OfferMailRow row;
    const char* kind;  // nothing: no offer
    const char* title;
    const char* company;
  };
  // A bracketed tag normally names the company and leaves the title, so "[Acme] 투자 제안" gives Acme.
  // The tag [채용] is not taken as a company, and the domain's organisation is used instead. Reply
  // and forward prefixes, the (광고) mark, an automated sender and an unsubscribe text in the body
  // each lead to no offer.
  const std::vector<Case> cases = {
      {row("Re: 제휴 제안드립니다"), nullptr, "", ""},
      {row("제휴 제안드립니다"), "partnership", "제휴 제안드립니다", "Acme-labs"},
      {row("[Acme] 투자 제안"), "investment", "투자 제안", "Acme"},
      {row("[채용] 협업 제안"), "partnership", "협업 제안", "Acme-labs"},
      {row("[Big Co., Ltd.] Request for a quote"), "purchase", "Request for a quote", "Big"},
      {row("Speaking invitation", "Jane", "jane@gmail.com"), "speaking", "Speaking invitation", ""},
      {row("Partnership proposal", "Jane", "no-reply@acme-labs.com"), nullptr, "", ""},
      {row("Partnership proposal", "Jane", "jane@acme-labs.com", "To stop these, click Unsubscribe"), nullptr, "", ""},
      {row("(광고) 제휴 제안"), nullptr, "", ""},
      {row("Fwd: project inquiry"), nullptr, "", ""},
      {row("회신: 외주 문의"), nullptr, "", ""},
      {row("Hello there"), nullptr, "", ""},
      {row("리마인드: 채용 제안"), nullptr, "", ""},
  };
  for (const Case& c : cases) {
    auto got = classify_offer_mail(c.row);
    if (!c.kind) {
      EXPECT_FALSE(got) << c.row.subject << " -> " << (got ? got->kind : "");
      continue;
    }
    // Stops the test here, since the checks below dereference the result.
    ASSERT_TRUE(got) << c.row.subject;
    EXPECT_EQ(got->kind, c.kind) << c.row.subject;
    EXPECT_EQ(got->title, c.title) << c.row.subject;
    EXPECT_EQ(got->company, c.company) << c.row.subject;
    EXPECT_EQ(got->sender, system::to_lower(c.row.from_addr));
  }
}

TEST(OfferClassifyTest, JobOffersReadTheirTitleCompanyAndContactFromTheBody) {
  // A labelled body; the automated sender that a proposal may not have is fine for a job.
  auto labelled = classify_offer_mail(row("채용 제안이 도착했습니다", "", "no-reply@rememberapp.co.kr",
                                          "안녕하세요\n• 공고명: Backend Engineer\n - 기업명：㈜에이비씨\n"));
  // The label is found behind a bullet or a dash, with an ASCII or a full-width colon, and ㈜ is
  // cut from the company. The no-reply address is not offered as a contact, so sender is empty.
  ASSERT_TRUE(labelled);
  EXPECT_EQ(labelled->kind, "job");
  EXPECT_EQ(labelled->title, "Backend Engineer");
  EXPECT_EQ(labelled->company, "에이비씨");
  EXPECT_EQ(labelled->display, "Remember");
  EXPECT_EQ(labelled->sender, "");

  auto quoted =
      classify_offer_mail(row("포지션 제안", "Platform", "jobs@rememberapp.co.kr",
                              "‘Data Lead’ 포지션을 제안드립니다\n김민수\n인사팀 | 이사 | 가나다 주식회사\n"));
  // The title is the quoted text in the body. The line after the person's name is split at the
  // bars: its first field joins the contact, and its last gives the company once 주식회사 is removed.
  ASSERT_TRUE(quoted);
  EXPECT_EQ(quoted->title, "Data Lead");
  EXPECT_EQ(quoted->contact, "김민수, 인사팀");
  EXPECT_EQ(quoted->company, "가나다");

  auto inmail = classify_offer_mail(row("A role for you", "Jordan via LinkedIn", "inmail-hit@linkedin.com",
                                        "Hi,\nI lead hiring at Acme Labs.\nWould you talk?"));
  // "via LinkedIn" is cut from the contact, and the company comes from the words after "at" in the
  // body. With neither a labelled nor a quoted title, the subject serves as title.
  ASSERT_TRUE(inmail);
  EXPECT_EQ(inmail->contact, "Jordan");
  EXPECT_EQ(inmail->display, "LinkedIn");
  EXPECT_EQ(inmail->company, "Acme Labs");
  EXPECT_EQ(inmail->title, "A role for you");

  auto by_subject = classify_offer_mail(row("가나다 담당자가 입사 제안을 보냈습니다", "", "hr@ganada.kr"));
  // With an empty body the company is read from the subject, and with no sender name the bare
  // domain becomes the display name.
  ASSERT_TRUE(by_subject);
  EXPECT_EQ(by_subject->company, "가나다");
  EXPECT_EQ(by_subject->display, "ganada.kr");
}

TEST(OfferClassifyTest, SmallTextRules) {
  // Legal forms are removed along with their punctuation, even two in a row as in "Co., Ltd.".
  // Inner runs of spaces shrink to one.
  EXPECT_EQ(clean_company_name("Acme Co., Ltd."), "Acme");
  EXPECT_EQ(clean_company_name("Acme Inc.,"), "Acme");
  EXPECT_EQ(clean_company_name(" (주) 가나  다 "), "가나 다");
  // A label with nothing after the colon counts as absent, and so does one that does not begin the
  // line.
  EXPECT_EQ(labelled_value("공고명 : ", "공고명"), std::nullopt);
  EXPECT_EQ(labelled_value("x 공고명: a", "공고명"), std::nullopt);
  EXPECT_EQ(quoted_text("say “ two  words ” now"), "two words");
  // An empty pair of quotes is skipped and the search goes on to the next pair.
  EXPECT_EQ(quoted_text("‘’ then 'x'"), "x");
  EXPECT_EQ(quoted_text("nothing"), std::nullopt);
  // Refused are an empty local part, a subdomain of a mail platform and a role name such as
  // alerts. Surrounding spaces and capitals do no harm.
  EXPECT_FALSE(is_person_address("@acme.test"));
  EXPECT_FALSE(is_person_address("news@mail.linkedin.com"));
  EXPECT_FALSE(is_person_address("alerts@acme.test"));
  EXPECT_TRUE(is_person_address(" Jane@Acme.test "));
}

class OfferScanTest : public ::testing::Test {
 protected:
  OfferScanTest() {
    auto made = ensure_mail_schema(data.path());
    // Throws because gtest's fatal assertions cannot be used in a constructor.
    if (!made) throw std::runtime_error(made.error());
    db.emplace(std::move(*made));
  }
  // Inserts one message from Jane and returns its row id, which scans use as their position. The
  // role and in_reply_to arguments let a test add a sent answer to an earlier mail.
  std::int64_t add(std::string_view subject, std::int64_t date_ms, std::string_view message_id = "",
                   std::string_view role = "inbox", std::string_view in_reply_to = "") {
    auto s = db->prepare(
        "INSERT INTO messages (account_id, folder, role, uid, message_id, in_reply_to, subject, "
        "from_name, from_addr, date_ms) VALUES ('acct', 'INBOX', ?1, ?2, ?3, ?4, ?5, 'Jane', "
        "'jane@acme-labs.com', ?6) RETURNING id");
    EXPECT_TRUE(s);
    EXPECT_TRUE(s->bind_text(1, role));
    EXPECT_TRUE(s->bind_double(2, ++m_uid));
    EXPECT_TRUE(s->bind_text(3, message_id));
    EXPECT_TRUE(s->bind_text(4, in_reply_to));
    EXPECT_TRUE(s->bind_text(5, subject));
    // A double holds whole numbers exactly up to 2^53, far above these millisecond dates and row
    // ids.
    EXPECT_TRUE(s->bind_double(6, static_cast<double>(date_ms)));
    EXPECT_TRUE(s->step().value_or(false));
    return static_cast<std::int64_t>(s->column_double(0));
  }
  std::string cursor_text() const { return bm::testing::read_existing(offers_cursor_path(data.path())); }

  static constexpr std::int64_t kNow = 1796461440000;  // 2026-12-05T09:04:00Z
  static constexpr std::int64_t kDay = 86'400'000;
  // Declared before db, because members are destroyed in reverse order and the database handle
  // must go before its directory object.
  bm::testing::TempDir data{"bm-offers"};
  std::optional<system::SqliteDb> db;
  int m_uid = 0;
};

TEST_F(OfferScanTest, AFirstRunOnAnEmptyCacheOnlyWritesTheCursor) {
  OfferHooks hooks;
  bm::testing::LogSince log;
  // The return value counts leads made. Even with no mail the cursor is written, while the summary
  // line is left out of the log.
  EXPECT_EQ(scan_offer_mail(data.path(), kNow), 0);
  EXPECT_EQ(cursor_text(), R"({"last_id":0,"updated":"2026-12-05T09:04:00Z"})");
  EXPECT_FALSE(log.has("proposals:"));
  EXPECT_TRUE(log.has("cursor crm-offers.json set to 0"));
  EXPECT_FALSE(fs::exists(data / "state/mail-cursors/crm-offers.json.part"));
}

TEST_F(OfferScanTest, OffersBecomeLeadsOnceAndAnsweredOrOldOnesDoNot) {
  OfferHooks hooks;
  // One day beyond the 30-day limit, so it is passed over and not counted among the mails looked
  // at.
  std::int64_t old = add("Partnership proposal", kNow - 31 * kDay, "<old@x>");
  std::int64_t fresh = add("Partnership proposal", kNow - kDay, "<p1@acme>");
  // Without a message id the lead's source falls back to the row id, as in offer:mail:3.
  std::int64_t no_id = add("Investment inquiry", kNow - kDay);
  std::int64_t answered = add("Project inquiry", kNow - kDay, "<p2@acme>");
  // This sent row names <p2@acme> as the mail it answers, which keeps that inquiry from becoming a
  // lead.
  add("Re: Project inquiry", kNow, "<mine@own>", "sent", "<p2@acme>");
  // The tag becomes the company "fails", so the hook returns its error; the scan logs it and
  // carries on.
  std::int64_t broken = add("[fails] demo request", kNow - kDay, "<p3@acme>");
  add("Lunch?", kNow - kDay, "<p4@acme>");
  bm::testing::LogSince log;
  // Six inbox rows less the old one make the 5 in the summary. Four of them are proposals: one is
  // answered and one cannot be saved, which leaves 2 leads.
  EXPECT_EQ(scan_offer_mail(data.path(), kNow), 2) << log.text();
  ASSERT_EQ(hooks.leads.size(), 2u);
  EXPECT_EQ(hooks.leads[0].source, "offer:<p1@acme>");
  EXPECT_EQ(hooks.leads[0].note, fmt::format("Partnership proposal from Jane. mail:{}", fresh));
  EXPECT_EQ(hooks.leads[0].company, "Acme-labs");
  EXPECT_EQ(hooks.leads[0].sender, "jane@acme-labs.com");
  EXPECT_EQ(hooks.leads[1].source, fmt::format("offer:mail:{}", no_id));
  EXPECT_TRUE(
      log.has(fmt::format("purchase proposal mail {} not kept as a lead: The CRM could not be saved.", broken)));
  EXPECT_TRUE(
      log.has("proposals: 5 inbox mail of 1 account(s) looked at after 0 (first pass), 4 proposal(s), 2 lead(s) "
              "made, 1 answered by mail already, 1 mail older than 30 days passed over"))
      << log.text();
  (void)old;
  (void)answered;
  // A second run looks at nothing again.
  bm::testing::LogSince again;
  // The cursor has moved past the failed mail too, so it is not tried again.
  EXPECT_EQ(scan_offer_mail(data.path(), kNow), 0);
  EXPECT_FALSE(again.has("proposals:"));
  EXPECT_EQ(hooks.leads.size(), 2u);
}

TEST_F(OfferScanTest, ARunReadsFiveHundredAndTheNextGoesOnAfterThem) {
  OfferHooks hooks;
  // One transaction around the 1200 inserts spares SQLite a commit for every row.
  ASSERT_TRUE(db->exec("BEGIN"));
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 1200; ++i) ids.push_back(add(fmt::format("note {}", i), kNow - kDay));
  ASSERT_TRUE(db->exec("COMMIT"));
  bm::testing::LogSince log;
  scan_offer_mail(data.path(), kNow);
  // The cursor holds the id of the last mail read: 500 rows, 500 more, then the remaining 200. The
  // time stays fixed so that no row ages out between runs.
  EXPECT_EQ(read_scan_cursor(offers_cursor_path(data.path())).last_id, ids[499]);
  scan_offer_mail(data.path(), kNow);
  EXPECT_EQ(read_scan_cursor(offers_cursor_path(data.path())).last_id, ids[999]);
  scan_offer_mail(data.path(), kNow);
  EXPECT_EQ(read_scan_cursor(offers_cursor_path(data.path())).last_id, ids.back());
  // Shows that the second run began after row 500 and was not marked as a first pass.
  EXPECT_TRUE(
      log.has(fmt::format("proposals: 500 inbox mail of 1 account(s) looked at after {}, 0 proposal(s)", ids[499])));
}

TEST_F(OfferScanTest, ABadCursorStartsFromZeroWithoutBeingAFirstPass) {
  // A negative id, a fraction and a JSON array all read as 0; 2.5 is not cut down to 2. The
  // unreadable flag stays false for them and is set when the file is missing.
  for (const char* text : {R"({"last_id":-4})", R"({"last_id":2.5})", R"([1])"}) {
    bm::testing::write_file(offers_cursor_path(data.path()), text);
    ScanCursor c = read_scan_cursor(offers_cursor_path(data.path()));
    EXPECT_EQ(c.last_id, 0) << text;
    EXPECT_FALSE(c.unreadable) << text;
  }
  EXPECT_TRUE(read_scan_cursor(data / "missing.json").unreadable);
}

}  // namespace
}  // namespace bm::mail
