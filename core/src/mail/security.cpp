/*
 * Finds account security mail among newly stored unread inbox mail and words one notice about it.
 * The check takes a batch of rows past a saved cursor, moves the cursor on, then sorts each mail
 * by its subject and compares its sender's service with the requests listed in a text file. Mails
 * that fit a recent request are only counted; the others become events, which the notice merges
 * into a short list in Korean or English. Classification and wording work on plain values, while
 * the database and cursor are touched by the check alone.
 */
#include "mail/security.h"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>

#include <array>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "mail/mail_db.h"
#include "mail/scan_cursor.h"
#include "system/language.h"
#include "system/log.h"
#include "system/sqlite.h"
#include "system/text.h"
#include "system/text_scan.h"

namespace bm::mail {
namespace {

namespace fs = std::filesystem;

constexpr int kBatch = 200;
// Two days in milliseconds (48 x 3,600 x 1,000); mail dated earlier is left out of the batch.
constexpr std::int64_t kWindowMs = 172'800'000;
constexpr std::size_t kNoticeItems = 3;
constexpr std::int64_t kAskBeforeMs = 600'000;
constexpr std::int64_t kAskAfterMs = 60'000;

// The phrases are one string with a line break between entries. They have to be lower case,
// because they are looked up in a lowered subject. The name goes to the log, the two labels into
// the notice.
struct KindRow {
  SecurityKind kind;
  std::string_view name, phrases, korean, english;
};

// In the order the kinds are tried.
constexpr std::array<KindRow, 6> kKinds{{
    {SecurityKind::App, "App",
     "new app connected\napp connected to your\nthird-party oauth application\noauth application has been added\n"
     "새 앱이 연결\n새 앱 연결\n앱이 계정에 연결",
     "새 앱 연결", "new app connection"},
    {SecurityKind::Reset, "Reset",
     "password reset\nreset your password\nreset password\n비밀번호 재설정\n비밀번호를 재설정\n암호 재설정\n비밀번호 "
     "찾기",
     "비밀번호 재설정", "password reset"},
    {SecurityKind::Changed, "Changed",
     "password changed\npassword was changed\npassword has been changed\npassword updated\n비밀번호가 변경\n비밀번호 "
     "변경",
     "비밀번호 변경", "password change"},
    {SecurityKind::Code, "Code",
     "verification code\nsecurity code\nsign-in code\nlogin code\none-time code\none-time password\n2fa code\n인증 "
     "코드\n"
     "인증코드\n인증번호\n보안 코드\n로그인 코드",
     "인증 코드", "verification code"},
    {SecurityKind::Link, "Link",
     "sign-in link\nsign in link\nlogin link\nlog in link\nlog-in link\nmagic link\n로그인 링크", "로그인 링크",
     "sign-in link"},
    {SecurityKind::SignIn, "SignIn",
     "new sign-in\nnew login\nnew device\nunusual sign-in\nsuspicious sign-in\nsuspicious login\nunusual login\n"
     "security alert\n새 로그인\n새로운 로그인\n새 기기\n새로운 기기\n로그인 시도\n로그인 알림\n보안 알림",
     "새 기기 로그인", "new sign-in"},
}};

// The last row stands in for a kind without a row of its own, so the returned reference is valid
// for whatever value comes in.
const KindRow& row_of(SecurityKind kind) {
  for (const KindRow& r : kKinds)
    if (r.kind == kind) return r;
  return kKinds.back();
}

// The list is a view taken by value; next_line cuts one entry off its front per round, which is
// what ends the loop.
bool has_phrase(std::string_view text, std::string_view phrases) {
  while (!phrases.empty()) {
    std::string_view p = system::next_line(phrases);
    // An empty entry is passed over because searching for an empty string succeeds in whatever
    // text is given.
    if (!p.empty() && text.find(p) != std::string_view::npos) return true;
  }
  return false;
}

std::string_view trim_set(std::string_view text, std::string_view set) {
  while (!text.empty() && set.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
  while (!text.empty() && set.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  return text;
}

std::string domain_of(std::string_view address) {
  auto at = address.rfind('@');
  return std::string(at == std::string_view::npos ? address : address.substr(at + 1));
}

}  // namespace

std::string_view security_kind_name(SecurityKind kind) { return row_of(kind).name; }

// Looks for fixed wording around the name and cuts out what lies between. "Account data with Foo
// Notes." gives "Foo Notes": the start is found in the lowered copy, the empty end marker means
// the rest of the text, and the full stop is trimmed away. A pattern that lacks its end or leaves
// an empty name gives way to the next one.
std::optional<std::string> connected_app_name(std::string_view text) {
  std::string normal = system::collapse_white_space(text);
  std::string lower = system::to_lower(normal);
  // Lower-casing may change a character's byte length; names are cut from the lowered
  // copy's positions only when both texts line up byte for byte.
  const std::string& source = lower.size() == normal.size() ? normal : lower;
  struct Pattern {
    std::string_view start, end;
  };
  for (Pattern p :
       {Pattern{"데이터 일부를 ", "에 공유"}, Pattern{"데이터를 ", "에 공유"}, Pattern{"account data with ", ""}}) {
    auto at = lower.find(p.start);
    if (at == std::string::npos) continue;
    std::size_t begin = at + p.start.size();
    std::size_t end = source.size();
    if (!p.end.empty()) {
      end = lower.find(p.end, begin);
      if (end == std::string::npos) continue;
    }
    std::string_view name = trim_set(std::string_view(source).substr(begin, end - begin), " .!\"'");
    if (name.empty()) continue;
    // The limit counts characters rather than bytes, so a Korean name is not cut inside a
    // character. A longer name keeps its first 40 and gets an ellipsis.
    if (system::utf8_char_count(name) <= 40) return std::string(name);
    return std::string(system::utf8_first_chars(name, 40)) + "…";
  }
  return std::nullopt;
}

// The first rule that fits decides. Words of newsletters and events rule a subject out before
// anything else, then wording that names a connected app wins, then the table is tried from top to
// bottom. "Reset your password: verification code" is therefore Reset and not Code, since the
// Reset row stands earlier. Moving rows changes results for subjects that fit several kinds.
std::optional<SecurityKind> security_mail_kind(std::string_view subject) {
  std::string text = system::to_lower(system::collapse_white_space(subject));
  for (std::string_view word : {"newsletter", "뉴스레터", "webinar", "웨비나", "digest"})
    if (text.find(word) != std::string::npos) return std::nullopt;
  if (connected_app_name(text)) return SecurityKind::App;
  for (const KindRow& r : kKinds)
    if (has_phrase(text, r.phrases)) return r.kind;
  return std::nullopt;
}

// The number in the sentence counts events, while the list holds distinct items. Four events of
// which two read the same give "4" and three items; five distinct items give the first three and
// "and 2 more".
std::optional<std::string> security_mail_notice(const std::vector<SecurityEvent>& events) {
  if (events.empty()) return std::nullopt;
  const bool korean = system::ui_is_korean();
  std::vector<std::string> items;
  bool any_app = false;
  for (const SecurityEvent& e : events) {
    any_app = any_app || e.kind == SecurityKind::App;
    std::string_view label = korean ? row_of(e.kind).korean : row_of(e.kind).english;
    // The format is picked at run time, so it has to pass through fmt::runtime instead of fmt's
    // compile-time check.
    std::string item = e.app.empty()
                           ? fmt::format("{} {}", e.service, label)
                           : fmt::format(fmt::runtime(korean ? "{} {}({})" : "{} {} ({})"), e.service, label, e.app);
    // Equal wording is listed once, in the order of first appearance. The search is linear, which
    // suits a list bounded by the batch size.
    if (std::find(items.begin(), items.end(), item) == items.end()) items.push_back(std::move(item));
  }
  std::string list;
  for (std::size_t i = 0; i < items.size() && i < kNoticeItems; ++i) list += (i ? ", " : "") + items[i];
  if (items.size() > kNoticeItems)
    list += fmt::format(fmt::runtime(korean ? " 외 {}건" : " and {} more"), items.size() - kNoticeItems);
  if (korean)
    return fmt::format(
        fmt::runtime(any_app ? "계정 보안 메일 {}건이 왔습니다: {}. 직접 요청하지 않았다면 그 계정의 최근 로그인 "
                               "기록과 연결된 앱을 확인하세요."
                             : "계정 보안 메일 {}건이 왔습니다: {}. 직접 요청하지 않았다면 그 계정의 최근 로그인 "
                               "기록을 확인하세요."),
        events.size(), list);
  return fmt::format(
      fmt::runtime(any_app ? "{} account security mail(s) came in: {}. If you did not ask for them, check "
                             "those accounts' recent sign-ins and connected apps."
                           : "{} account security mail(s) came in: {}. If you did not ask for them, check "
                             "those accounts' recent sign-ins."),
      events.size(), list);
}

// Reduces a host to the label that names its owner, so that different hosts of one service compare
// equal. "accounts.google.com" gives "google", "mail.example.co.kr" gives "example", and
// "outlook.com" gives "microsoft" through the alias table. A single label is kept as it is before
// the aliases are tried.
std::string service_of_domain(std::string_view text) {
  std::string lower = system::to_lower(system::trim(text));
  std::vector<std::string_view> labels;
  std::string_view rest = lower;
  // The labels are views into the lowered copy, which must stay unchanged for as long as they are
  // used.
  for (;;) {
    auto dot = rest.find('.');
    labels.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  std::string chosen = lower;
  if (labels.size() > 1) {
    bool digits = std::all_of(labels.begin(), labels.end(), [](std::string_view l) {
      return std::all_of(l.begin(), l.end(), [](char c) { return c >= '0' && c <= '9'; });
    });
    if (!digits) {
      std::size_t n = labels.size();
      std::string_view second = labels[n - 2];
      // Under a two-letter ending, a second label like "co" or "ac" belongs to the suffix, so the
      // name sits one place further left. This needs three labels; "co.kr" alone gives "co".
      bool country_second =
          n >= 3 && labels[n - 1].size() == 2 &&
          (second == "co" || second == "or" || second == "ne" || second == "go" || second == "ac" || second == "com" ||
           second == "net" || second == "org" || second == "gov" || second == "edu");
      chosen = std::string(country_second ? labels[n - 3] : second);
    }
  }
  struct Alias {
    std::string_view label, service;
  };
  static constexpr std::array<Alias, 14> kAliases{{{"microsoftonline", "microsoft"},
                                                   {"live", "microsoft"},
                                                   {"outlook", "microsoft"},
                                                   {"office", "microsoft"},
                                                   {"office365", "microsoft"},
                                                   {"twitter", "x"},
                                                   {"youtube", "google"},
                                                   {"gmail", "google"},
                                                   {"googlemail", "google"},
                                                   {"navercorp", "naver"},
                                                   {"kakaocorp", "kakao"},
                                                   {"facebookmail", "facebook"},
                                                   {"fb", "facebook"},
                                                   {"icloud", "apple"}}};
  for (const Alias& a : kAliases)
    if (a.label == chosen) return std::string(a.service);
  return chosen;
}

// A line is time, text and site with tabs between them. It needs exactly three fields and a site
// that is not empty; the text may be empty.
std::optional<AccountAsk> parse_account_ask_line(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    auto tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) break;
    line.remove_prefix(tab + 1);
  }
  if (fields.size() != 3 || fields[2].empty()) return std::nullopt;
  std::string_view number = fields[0];
  bool negative = number.starts_with('-');
  if (negative || number.starts_with('+')) number.remove_prefix(1);
  auto magnitude = system::parse_plus_unsigned<std::int64_t>(number);
  // One sign was taken off above, so a plus still standing here means input like "++5" or "-+5",
  // which is refused.
  if (!magnitude || number.starts_with('+')) return std::nullopt;
  AccountAsk ask;
  ask.time = negative ? -*magnitude : *magnitude;
  ask.text = std::string(fields[1]);
  ask.site = std::string(fields[2]);
  return ask;
}

// A missing file means no requests. Lines that do not parse are skipped one by one, so a damaged
// line does not cost the others.
std::vector<AccountAsk> read_account_asks(const fs::path& data_dir) {
  std::ifstream in(data_dir / "state" / "account-asks.tsv", std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  std::vector<AccountAsk> out;
  std::string all = text.str();
  std::string_view rest = all;
  while (!rest.empty()) {
    if (auto ask = parse_account_ask_line(system::next_line(rest))) out.push_back(std::move(*ask));
  }
  return out;
}

// A mail whose subject fits no kind is dropped without being counted. The first request in file
// order that fits the time and the service settles a mail. Requests are not used up, so one of
// them can account for several mails, such as a code that was sent twice.
SignInScan scan_browser_sign_ins(const std::vector<SecurityMail>& mails, const fs::path& data_dir) {
  SignInScan scan;
  std::vector<AccountAsk> asks;
  bool asks_read = false;
  for (const SecurityMail& mail : mails) {
    auto kind = security_mail_kind(mail.subject);
    if (!kind) continue;
    // The request file is read when the first security mail turns up, and at most once per scan.
    if (!asks_read) {
      asks = read_account_asks(data_dir);
      asks_read = true;
    }
    std::string service = service_of_domain(domain_of(system::trim(mail.from_addr)));
    bool asked = false;
    for (AccountAsk& ask : asks) {
      // A mail dated 1,000,000 fits requests from 400,000 to 1,060,000, both ends included. A mail
      // without a positive date fits none and is told.
      if (mail.date_ms <= 0 || ask.time < mail.date_ms - kAskBeforeMs || ask.time > mail.date_ms + kAskAfterMs)
        continue;
      // Two empty services would compare equal, so a sender without a usable domain must not match
      // here.
      if (service.empty() || service_of_domain(domain_of(ask.site)) != service) continue;
      ask.matched = fmt::format("mail:{}", mail.id);
      asked = true;
      break;
    }
    if (asked) {
      ++scan.asked;
      continue;
    }
    SecurityEvent event;
    event.service = service;
    event.subject = system::collapse_white_space(mail.subject);
    // The name is taken from the subject as received, which lets it keep its capitals where the
    // lowered copy lines up.
    if (*kind == SecurityKind::App) event.app = connected_app_name(mail.subject).value_or("");
    event.mail_id = mail.id;
    event.kind = *kind;
    scan.tell.push_back(std::move(event));
  }
  return scan;
}

fs::path account_security_cursor_path(const fs::path& data_dir) {
  return mail_cursor_path(data_dir, "account-security");
}

// Gives a notice only when there is something to tell. Without a database file, or when it cannot
// be opened or queried, the result is empty and the cursor stays where it was.
std::optional<std::string> check_account_security_mail(const fs::path& data_dir, std::int64_t now_ms) {
  std::error_code ec;
  if (!fs::exists(data_dir / "mail.sqlite", ec)) return std::nullopt;
  auto db = ensure_mail_schema(data_dir);
  if (!db) return std::nullopt;
  const fs::path cursor_file = account_security_cursor_path(data_dir);
  const std::int64_t cursor = read_scan_cursor(cursor_file).last_id;
  // The highest id is read before the batch. A row stored between the two queries then lies above
  // it and can be met again next time; with the order reversed the cursor could jump over a row
  // that was not looked at.
  std::optional<std::int64_t> highest;
  if (auto s = db->prepare("SELECT IFNULL(MAX(id), 0) FROM messages"); s && s->step().value_or(false))
    highest = static_cast<std::int64_t>(s->column_double(0));
  auto batch =
      db->prepare(fmt::format("SELECT id, subject, from_name, from_addr, date_ms FROM messages WHERE role = "
                              "'inbox' AND unread = 1 AND id > ?1 AND date_ms >= ?2 ORDER BY id LIMIT {}",
                              kBatch));
  if (!batch) {
    system::log_line("mail", fmt::format("account security mail not read: {}", batch.error()));
    return std::nullopt;
  }
  std::vector<SecurityMail> mails;
  if (batch->bind_double(1, static_cast<double>(cursor)) &&
      batch->bind_double(2, static_cast<double>(now_ms - kWindowMs))) {
    for (;;) {
      auto row = batch->step();
      if (!row || !*row) break;
      SecurityMail m;
      m.id = static_cast<std::int64_t>(batch->column_double(0));
      m.subject = batch->column_text(1);
      m.from_name = batch->column_text(2);
      m.from_addr = batch->column_text(3);
      m.date_ms = static_cast<std::int64_t>(batch->column_double(4));
      mails.push_back(std::move(m));
    }
  }
  // A full batch may leave rows behind, so the cursor stops at its last mail; a shorter one lets
  // it jump to the highest id, past read, old and other folders' mail. From cursor 100 with
  // highest id 900, 200 mails ending at id 450 give 450, and three mails give 900. The maximum
  // keeps the cursor from moving back when the top rows were deleted.
  std::int64_t next =
      mails.size() == static_cast<std::size_t>(kBatch) ? mails.back().id : std::max(highest.value_or(cursor), cursor);
  if (next != cursor) {
    // A cursor that cannot be saved does not hold back the notice; the next check then starts from
    // the position on disk.
    if (auto written = write_scan_cursor(cursor_file, next, now_ms); !written)
      system::log_line("mail", fmt::format("account security cursor not saved: {}", written.error()));
  }
  SignInScan scan = scan_browser_sign_ins(mails, data_dir);
  if (!mails.empty()) {
    std::vector<std::string> told;
    for (const SecurityEvent& e : scan.tell)
      told.push_back(fmt::format("{}:{}", e.mail_id, security_kind_name(e.kind)));
    system::log_line("mail",
                     fmt::format("account security: {} new unread mail after {}, {} told [{}], {} asked for and "
                                 "only logged",
                                 mails.size(), cursor, scan.tell.size(), fmt::join(told, " "), scan.asked));
  }
  return security_mail_notice(scan.tell);
}

}  // namespace bm::mail
