/*
 * Looks through new inbox mail for job offers and business proposals and hands each find to a hook
 * as a lead. scan_offer_mail drives it: it reads a stored cursor, loads a batch of mail above it,
 * has classify_offer_mail judge each one, drops those already answered, passes on the rest and
 * then moves the cursor. classify_offer_mail sends a mail either to job_offer, which draws title,
 * company and contact from the body, or to proposal, which works mainly from the subject. The word
 * tables are matched as plain substrings, so their entries must be lower case and the text lowered
 * first.
 */
#include "mail/offers.h"

#include <filesystem>
#include <fmt/format.h>

#include <array>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mail/mail_db.h"
#include "mail/mail_hooks.h"
#include "mail/scan_cursor.h"
#include "system/language.h"
#include "system/log.h"
#include "system/sqlite.h"
#include "system/text.h"

namespace bm::mail {
namespace {

namespace fs = std::filesystem;

constexpr int kBatch = 500;
// 30 days of 86,400,000 ms; kWindowDays only fills the log text and has to be changed along with
// it.
constexpr std::int64_t kWindowMs = 2'592'000'000;
constexpr int kWindowDays = 30;

struct OfferKind {
  std::string_view kind;
  std::string_view phrases;  // one per line
};

// The order decides: proposal takes the first kind with a matching phrase, so a subject with both
// "partnership proposal" and "funding inquiry" is a partnership. Job offers have no row, as
// classify_offer_mail picks them out earlier.
constexpr std::array<OfferKind, 5> kOfferKinds{{
    {"partnership",
     "제휴 제안\n제휴 문의\n제휴를 제안\n협업 제안\n협업 문의\n협업을 제안\n파트너십 제안\n파트너십 문의\n"
     "partnership proposal\npartnership inquiry\npartnership opportunity\ncollaboration proposal\n"
     "collaboration inquiry"},
    {"investment",
     "투자 제안\n투자 문의\n투자 검토\n투자를 제안\ninvestment proposal\ninvestment inquiry\n"
     "investment opportunity\ninterested in investing\nfunding inquiry"},
    {"project",
     "외주 의뢰\n외주 문의\n외주 제안\n개발 의뢰\n개발 문의\n프로젝트 의뢰\n프로젝트 문의\n프로젝트 제안\n"
     "project inquiry\nproject proposal\nfreelance project\ncontract work\nrequest for proposal"},
    {"speaking",
     "강연 요청\n강연 문의\n강연 제안\n강연 섭외\n강의 요청\n강의 문의\n강의 제안\n발표 요청\n연사 요청\n연사 초청\n"
     "인터뷰 요청\nspeaking invitation\nspeaking request\nspeaker invitation\ninvitation to speak\n"
     "interview request\npodcast invitation"},
    {"purchase",
     "구매 문의\n도입 문의\n구입 문의\n견적 문의\n견적 요청\n라이선스 문의\npurchase inquiry\npricing inquiry\n"
     "quote request\nrequest for quote\nrequest for a quote\ndemo request\nlicense inquiry"},
}};

struct OfferLabel {
  std::string_view kind, korean, english;
};
constexpr std::array<OfferLabel, 6> kOfferLabels{{{"job", "채용", "Job"},
                                                  {"partnership", "제휴", "Partnership"},
                                                  {"investment", "투자", "Investment"},
                                                  {"project", "외주", "Project"},
                                                  {"speaking", "강연", "Speaking"},
                                                  {"purchase", "구매", "Purchase"}}};

// Tested before the other word lists, so "3 unread job offers" is refused although it contains
// "job offer".
constexpr std::array<std::string_view, 8> kNotOffer{"읽지 않은", "미확인",   "마감 임박", "리마인드",
                                                    "unread",    "reminder", "추천 공고", "새 채용공고"};
constexpr std::array<std::string_view, 6> kJobFirst{"포지션 제안", "포지션을 제안", "채용 포지션",
                                                    "입사 제안",   "스카우트 제안", "채용 제안"};
constexpr std::array<std::string_view, 5> kJobSecond{"면접 제안", "이직 제안", "job offer", "position offer",
                                                     "offered you a position"};
constexpr std::array<std::string_view, 10> kAdvertising{"(광고)",  "[광고]", "광고)",  "newsletter", "뉴스레터",
                                                        "webinar", "웨비나", "digest", "promotion",  "프로모션"};
constexpr std::array<std::string_view, 6> kUnsubscribe{"unsubscribe", "수신거부", "수신 거부",
                                                       "구독 취소",   "opt out",  "opt-out"};
constexpr std::array<std::string_view, 6> kKindLabels{"채용", "제휴", "투자", "외주", "강연", "구매"};
// Matched anywhere before the @, so "team-notifications" is refused through "notification".
constexpr std::array<std::string_view, 9> kAutomatedLocal{"noreply",       "no-reply",     "no_reply",
                                                          "donotreply",    "do-not-reply", "notification",
                                                          "mailer-daemon", "notify",       "alert"};

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
  for (std::string_view w : words)
    if (text.find(w) != std::string_view::npos) return true;
  return false;
}

std::vector<std::string_view> phrases_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::string_view line = system::next_line(text);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
  }
  return out;
}

bool has_phrase(std::string_view text, const OfferKind& kind) {
  for (std::string_view p : phrases_of(kind.phrases))
    if (!p.empty() && text.find(p) != std::string_view::npos) return true;
  return false;
}

// Blank lines are dropped, so in job_offer the index i + 1 means the next line with text.
std::vector<std::string> nonblank_lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    std::string line = system::collapse_white_space(system::next_line(text));
    if (!line.empty()) out.push_back(std::move(line));
  }
  return out;
}

// The loop runs one step past the end to close the last piece, so even an empty line gives one
// piece; job_offer relies on that for front() and back(). "HR Lead | Acme" gives "HR Lead" and
// "Acme".
std::vector<std::string> pipe_pieces(std::string_view line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= line.size(); ++i)
    if (i == line.size() || line[i] == '|') {
      out.push_back(system::collapse_white_space(line.substr(start, i - start)));
      start = i + 1;
    }
  return out;
}

std::string_view trim_chars(std::string_view text, std::string_view chars) {
  while (!text.empty() && chars.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
  while (!text.empty() && chars.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  return text;
}

// The search goes on behind the inserted text, so a replacement that contains from cannot loop; an
// empty from would match without end and is turned away first.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string_view label_for(std::string_view kind, bool korean) {
  for (const OfferLabel& l : kOfferLabels)
    if (l.kind == kind) return korean ? l.korean : l.english;
  return kind;
}

// Fills title, company and contact from several sources in turn. A later source fills only what is
// still missing, except that the sender name of an InMail replaces the contact. Without a title
// the whole subject serves; company and contact may stay empty.
std::optional<OfferCandidate> job_offer(const OfferMailRow& row, std::string_view subject, std::string_view domain,
                                        bool inmail) {
  std::vector<std::string> lines = nonblank_lines(row.body);
  std::optional<std::string> title, company, contact;
  for (const std::string& line : lines) {
    if (!title) title = labelled_value(line, "공고명");
    if (!company) company = labelled_value(line, "기업명");
  }
  // Without a labelled title, the first line with "포지션" and a quoted text gives it. The next line
  // is the contact if it is short and has no pipe, and the one after may add role and company: a
  // name followed by "HR Lead | Acme" gives contact "name, HR Lead" and company "Acme".
  if (!title) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find("포지션") == std::string::npos) continue;
      auto quoted = quoted_text(lines[i]);
      if (!quoted) continue;
      title = quoted;
      if (i + 1 < lines.size()) {
        const std::string& next = lines[i + 1];
        if (next.find('|') == std::string::npos && next.find("리멤버") == std::string::npos &&
            system::utf8_char_count(next) <= 40) {
          contact = next;
          if (i + 2 < lines.size() && lines[i + 2].find('|') != std::string::npos) {
            auto pieces = pipe_pieces(lines[i + 2]);
            if (!pieces.front().empty()) contact = fmt::format("{}, {}", *contact, pieces.front());
            if (!company) company = pieces.back();
          }
        }
      }
      break;
    }
  }
  if (!company) {
    if (auto at = subject.find(" 담당자가 "); at != std::string_view::npos)
      company = std::string(subject.substr(0, at));
  }
  if (inmail) {
    contact = std::string(system::trim(replace_all(row.from_name, "via LinkedIn", "")));
    if (!company && !lines.empty()) {
      // Only the first six lines are tried, and of those only lines of up to 80 characters. The
      // last " at " counts, so "Lead at Scale at Acme." gives "Acme", with the final dot trimmed.
      for (std::size_t i = 0; i < lines.size() && i < 6; ++i) {
        const std::string& line = lines[i];
        auto at = line.rfind(" at ");
        if (system::utf8_char_count(line) > 80 || at == std::string::npos) continue;
        company = std::string(trim_chars(std::string_view(line).substr(at + 4), " ."));
        break;
      }
    }
  }
  OfferCandidate c;
  c.title = title ? *title : std::string(subject);
  c.company = company ? clean_company_name(*company) : "";
  c.contact = contact.value_or("");
  if (domain.find(kCareerPlatformLabel) != std::string_view::npos)
    c.display = system::ui_is_korean() ? "리멤버" : "Remember";
  else if (domain.ends_with(kLinkedInDomain))
    c.display = "LinkedIn";
  else
    c.display = row.from_name.empty() ? std::string(domain) : row.from_name;
  c.kind = "job";
  return c;
}

// Accepts a mail only if the subject holds an offer phrase and no advertising word, it is no reply
// or forward, the body has no unsubscribe wording and the sender passes is_person_address. subj
// and addr must come in lower case; subject keeps its case for the title.
std::optional<OfferCandidate> proposal(const OfferMailRow& row, const std::string& subject, const std::string& subj,
                                       const std::string& addr, std::string_view domain) {
  const OfferKind* kind = nullptr;
  for (const OfferKind& k : kOfferKinds)
    if (has_phrase(subj, k)) {
      kind = &k;
      break;
    }
  if (!kind) return std::nullopt;
  // "re[" catches counted replies such as "re[2]:". The lengths are in bytes: "답장:" is two
  // characters of three bytes plus a colon, 7 in all.
  std::string_view s = subj;
  if (s.size() >= 3)
    for (std::string_view p : {"re:", "re[", "fw:", "aw:", "sv:"})
      if (s.starts_with(p)) return std::nullopt;
  if (s.size() >= 4)
    for (std::string_view p : {"re :", "fwd:"})
      if (s.starts_with(p)) return std::nullopt;
  if (s.size() >= 7)
    for (std::string_view p : {"답장:", "회신:", "전달:"})
      if (s.starts_with(p)) return std::nullopt;
  if (contains_any(subj, kAdvertising) || contains_any(system::to_lower(row.body), kUnsubscribe) ||
      !is_person_address(addr))
    return std::nullopt;

  std::string title = subject;
  std::optional<std::string> inner;
  // "[Acme] Partnership proposal" becomes the title "Partnership proposal" with "Acme" as a
  // possible organisation. With nothing after the bracket the title stays the whole subject.
  if (subject.starts_with('[')) {
    if (auto close = subject.find(']'); close != std::string::npos) {
      inner = system::collapse_white_space(std::string_view(subject).substr(1, close - 1));
      std::string rest = system::collapse_white_space(std::string_view(subject).substr(close + 1));
      if (!rest.empty()) title = rest;
    }
  }
  std::string organisation;
  // The bracket text counts as an organisation only if it has at most 40 characters and holds no
  // kind label or offer phrase. "[제휴 문의]" fails on "제휴", and then the hook, if set, is asked about
  // the domain.
  bool inner_ok =
      inner && !inner->empty() && system::utf8_char_count(*inner) <= 40 && !contains_any(*inner, kKindLabels);
  if (inner_ok) {
    std::string lower = system::to_lower(*inner);
    for (const OfferKind& k : kOfferKinds) inner_ok = inner_ok && !has_phrase(lower, k);
  }
  if (inner_ok) {
    organisation = *inner;
  } else if (auto hook = mail_offer_hooks().organisation_of_domain) {
    organisation = hook(domain).value_or("");
  }
  std::string name(system::trim(row.from_name));
  OfferCandidate c;
  c.title = title;
  c.company = clean_company_name(organisation);
  // A sender name with an @ in it is taken for an address, so the contact stays empty.
  c.contact = name.find('@') == std::string::npos ? name : "";
  c.display = name.empty() ? std::string(domain) : name;
  c.kind = std::string(kind->kind);
  c.sender = addr;
  return c;
}

// The column numbers follow the SELECT in scan_offer_mail; change both together. Ids and times
// pass through double, which is exact for whole numbers up to 2^53.
OfferMailRow read_offer_row(system::SqliteStatement& s) {
  OfferMailRow row;
  row.id = static_cast<std::int64_t>(s.column_double(0));
  row.message_id = s.column_text(1);
  row.subject = s.column_text(2);
  row.from_name = s.column_text(3);
  row.from_addr = s.column_text(4);
  row.body = s.column_text(5);
  row.date_ms = static_cast<std::int64_t>(s.column_double(6));
  row.account_id = s.column_text(7);
  return row;
}

std::optional<std::int64_t> single_integer(system::SqliteDb& db, std::string_view sql, std::int64_t a = 0,
                                           std::int64_t b = 0, int params = 0) {
  auto s = db.prepare(sql);
  if (!s) return std::nullopt;
  if (params >= 1 && !s->bind_double(1, static_cast<double>(a))) return std::nullopt;
  if (params >= 2 && !s->bind_double(2, static_cast<double>(b))) return std::nullopt;
  auto row = s->step();
  if (!row || !*row) return std::nullopt;
  return static_cast<std::int64_t>(s->column_double(0));
}

}  // namespace

// Refuses addresses without a local part, automated senders, and the two platforms with their
// subdomains; the added dot keeps out hosts that merely end in the same letters.
bool is_person_address(std::string_view address) {
  std::string a = system::to_lower(system::trim(address));
  auto at = a.find('@');
  if (at == std::string::npos || at == 0) return false;
  std::string_view local = std::string_view(a).substr(0, at);
  if (contains_any(local, kAutomatedLocal)) return false;
  std::string_view host = std::string_view(a).substr(at + 1);
  for (std::string_view d : {kCareerPlatformDomain, kLinkedInDomain})
    if (host == d || host.ends_with(fmt::format(".{}", d))) return false;
  return true;
}

std::string clean_company_name(std::string_view text) {
  std::string out(text);
  // The order of the marks matters: if "Ltd." went before "Co., Ltd.", "Acme Co., Ltd." would end
  // as "Acme Co." instead of "Acme". The final trim takes off the comma left over from "Acme,
  // Inc.".
  for (std::string_view mark : {"(주)", "㈜", "주식회사", "(유)", "Inc.", "Co., Ltd.", "Ltd."})
    out = replace_all(out, mark, "");
  out = system::collapse_white_space(out);
  return std::string(trim_chars(out, " ,"));
}

// Skips bullets, dashes and spaces before the label, then strips spaces and colons, ASCII or
// full-width, from both ends until a pass changes nothing: "- 공고명 : Backend" gives "Backend". A
// label without a value gives nullopt.
std::optional<std::string> labelled_value(std::string_view line, std::string_view label) {
  for (;;) {
    if (line.starts_with(' ') || line.starts_with('-')) {
      line.remove_prefix(1);
    } else if (line.starts_with("•") || line.starts_with("·")) {
      line.remove_prefix(line.starts_with("•") ? std::string_view("•").size() : std::string_view("·").size());
    } else {
      break;
    }
  }
  if (!line.starts_with(label)) return std::nullopt;
  std::string_view rest = line.substr(label.size());
  for (bool changed = true; changed;) {
    changed = false;
    for (std::string_view t : {" ", ":", "："}) {
      if (rest.starts_with(t)) rest.remove_prefix(t.size()), changed = true;
      if (rest.ends_with(t)) rest.remove_suffix(t.size()), changed = true;
    }
  }
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

// Pairs are tried in the order of the table, not of the line; one that is unclosed or encloses
// only white space gives way to the next. The closing mark is sought behind the opening one
// because straight quotes look the same at both ends.
std::optional<std::string> quoted_text(std::string_view line) {
  const std::array<std::pair<std::string_view, std::string_view>, 4> pairs{
      {{"‘", "’"}, {"“", "”"}, {"'", "'"}, {"\"", "\""}}};
  for (auto [open, close] : pairs) {
    auto start = line.find(open);
    if (start == std::string_view::npos) continue;
    auto end = line.find(close, start + open.size());
    if (end == std::string_view::npos) continue;
    std::string inner = system::collapse_white_space(line.substr(start + open.size(), end - start - open.size()));
    if (!inner.empty()) return inner;
  }
  return std::nullopt;
}

// The order of the tests is part of the result. Reminders are refused first; job mail is then
// taken before proposal, whose is_person_address check would refuse the platform domains. An
// InMail sender is enough by itself, with no phrase needed in the subject.
std::optional<OfferCandidate> classify_offer_mail(const OfferMailRow& row) {
  std::string subject = system::collapse_white_space(row.subject);
  std::string subj = system::to_lower(subject);
  std::string addr = system::to_lower(system::trim(row.from_addr));
  std::string_view local = std::string_view(addr).substr(0, addr.find('@'));
  auto last_at = addr.rfind('@');
  std::string_view domain =
      last_at == std::string::npos ? std::string_view(addr) : std::string_view(addr).substr(last_at + 1);

  if (contains_any(subj, kNotOffer)) return std::nullopt;
  if (domain.ends_with(kLinkedInDomain) && local.starts_with("inmail")) return job_offer(row, subject, domain, true);
  if (contains_any(subj, kJobFirst) || contains_any(subj, kJobSecond)) return job_offer(row, subject, domain, false);
  return proposal(row, subject, subj, addr, domain);
}

fs::path offers_cursor_path(const fs::path& data_dir) { return mail_cursor_path(data_dir, "crm-offers"); }

// Returns how many leads the hook answered with true. A missing database, or a batch query that
// cannot be prepared, gives 0 and leaves the cursor where it was.
int scan_offer_mail(const fs::path& data_dir, std::int64_t now_ms) {
  std::error_code ec;
  if (!fs::exists(data_dir / "mail.sqlite", ec)) return 0;
  auto db = ensure_mail_schema(data_dir);
  if (!db) return 0;
  const fs::path cursor_file = offers_cursor_path(data_dir);
  ScanCursor cursor = read_scan_cursor(cursor_file);
  // Read before the batch, so that mail stored in between with a higher id is not jumped over when
  // the cursor moves to this value.
  std::optional<std::int64_t> highest = single_integer(*db, "SELECT IFNULL(MAX(id), 0) FROM messages");
  const std::int64_t since = now_ms - kWindowMs;
  std::int64_t older =
      single_integer(*db, "SELECT COUNT(*) FROM messages WHERE id > ?1 AND role = 'inbox' AND date_ms < ?2",
                     cursor.last_id, since, 2)
          .value_or(0);
  // The cursor needs ORDER BY id, since after a full batch it moves to the last id read. The
  // snippet stands in for an empty body text.
  auto batch = db->prepare(fmt::format(
      "SELECT id, message_id, subject, from_name, from_addr, CASE WHEN body_text != '' THEN body_text ELSE snippet "
      "END, "
      "date_ms, account_id FROM messages WHERE role = 'inbox' AND id > ?1 AND date_ms >= ?2 ORDER BY id LIMIT {}",
      kBatch));
  if (!batch) {
    system::log_line("crm", fmt::format("job offers not read: {}", batch.error()));
    return 0;
  }
  std::vector<OfferMailRow> rows;
  if (batch->bind_double(1, static_cast<double>(cursor.last_id)) && batch->bind_double(2, static_cast<double>(since))) {
    for (;;) {
      auto row = batch->step();
      if (!row || !*row) break;
      rows.push_back(read_offer_row(*batch));
    }
  }
  // A full batch may leave mail behind, so the cursor stops at its last id; a smaller one lets it
  // pass to the highest id in the table, whatever the role or age. From cursor 100, 500 rows
  // ending at 730 with a highest id of 900 give 730, while 12 rows give 900.
  std::int64_t next = cursor.last_id;
  if (rows.size() == static_cast<std::size_t>(kBatch))
    next = rows.back().id;
  else if (highest && *highest >= cursor.last_id)
    next = *highest;

  std::set<std::string> accounts;
  // The pointers refer to elements of rows, so rows must not grow or shrink until the leads are
  // made.
  std::vector<std::pair<const OfferMailRow*, OfferCandidate>> candidates;
  for (const OfferMailRow& row : rows) {
    accounts.insert(row.account_id);
    if (auto c = classify_offer_mail(row)) candidates.emplace_back(&row, std::move(*c));
  }
  const std::size_t found = candidates.size();
  // Drops mail that a sent message names in its in_reply_to. Mail without a message_id cannot be
  // looked up and stays, as it does when the query cannot be prepared or bound.
  std::erase_if(candidates, [&](const auto& entry) {
    if (entry.first->message_id.empty()) return false;
    auto s = db->prepare("SELECT EXISTS (SELECT 1 FROM messages WHERE role = 'sent' AND in_reply_to = ?1)");
    if (!s || !s->bind_text(1, entry.first->message_id)) return false;
    auto row = s->step();
    return row && *row && s->column_double(0) != 0;
  });
  const std::size_t answered = found - candidates.size();

  const bool korean = system::ui_is_korean();
  MailOfferHooks hooks = mail_offer_hooks();
  int made = 0;
  for (const auto& [row, c] : candidates) {
    // Mail without a message_id is identified by its row id, so its source reads like
    // "offer:mail:45".
    std::string ref = row->message_id.empty() ? fmt::format("mail:{}", row->id) : row->message_id;
    std::string first;
    if (c.kind == "job") {
      first = korean ? fmt::format("{}에서 온 채용 제안", c.display) : fmt::format("Job offer from {}", c.display);
      if (!c.contact.empty())
        first += korean ? fmt::format(" (제안한 사람: {})", c.contact) : fmt::format(" (offered by {})", c.contact);
    } else if (c.kind == "purchase") {
      first = korean ? fmt::format("{} 문의, 보낸 사람: {}", label_for(c.kind, true), c.display)
                     : fmt::format("{} inquiry from {}", label_for(c.kind, false), c.display);
    } else {
      first = korean ? fmt::format("{} 제안, 보낸 사람: {}", label_for(c.kind, true), c.display)
                     : fmt::format("{} proposal from {}", label_for(c.kind, false), c.display);
    }
    OfferLead lead;
    lead.title = c.title;
    lead.company = c.company;
    lead.note = fmt::format("{}. mail:{}", first, row->id);
    lead.subject = row->subject;
    lead.source = fmt::format("offer:{}", ref);
    lead.date_ms = row->date_ms;
    lead.kind = c.kind;
    lead.contact = c.contact;
    lead.sender = system::to_lower(system::trim(row->from_addr));
    if (!hooks.add_offer_lead) continue;
    auto added = hooks.add_offer_lead(data_dir, lead);
    if (!added)
      system::log_line("crm",
                       fmt::format("{} proposal mail {} not kept as a lead: {}", c.kind, row->id, added.error()));
    else if (*added)
      ++made;
  }

  // Written after the leads are handed over, so a stop in between makes the next run look at the
  // same mail again instead of passing it by. An unreadable cursor is rewritten even if the id is
  // unchanged.
  if (cursor.unreadable || next != cursor.last_id) {
    if (auto written = write_scan_cursor(cursor_file, next, now_ms))
      system::log_line("mail", fmt::format("cursor {}.json set to {}", "crm-offers", next < 0 ? 0 : next));
    else
      system::log_line("mail", fmt::format("could not write cursor {}.json: {}", "crm-offers", written.error()));
  }
  if (!rows.empty() || older > 0)
    system::log_line("crm",
                     fmt::format("proposals: {} inbox mail of {} account(s) looked at after {}{}, {} proposal(s), "
                                 "{} lead(s) made, {} answered by mail already, {} mail older than {} days "
                                 "passed over",
                                 rows.size(), accounts.size(), cursor.last_id, cursor.unreadable ? " (first pass)" : "",
                                 found, made, answered, older, kWindowDays));
  return made;
}

}  // namespace bm::mail
