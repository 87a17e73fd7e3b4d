/*
 * Sends a composed mail and records it locally. The request is checked and its attachments are
 * loaded before anything goes out; the message is then built once, and the same raw text goes to
 * SMTP and, for most providers, into the server's sent folder. After that come the cached row, the
 * CRM note and the removal of the draft, in that order. Failures before the SMTP step leave no
 * trace in the database, while several of the later steps are best effort.
 */
#include "mail/send_mail.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "mail/attachment_types.h"
#include "mail/html_text.h"
#include "mail/imap_change.h"
#include "mail/imap_session.h"
#include "mail/mail_db.h"
#include "mail/mail_hooks.h"
#include "mail/mime_walk.h"
#include "mail/outgoing_message.h"
#include "mail/smtp.h"
#include "system/base64.h"
#include "system/json_writer.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"
#include "system/text_scan.h"
#include "system/unique_fd.h"

namespace bm::mail {
namespace {

std::string ko_or(const char* korean, const char* english) { return system::ui_is_korean() ? korean : english; }

std::string too_big() { return "Attachments exceed the 25 MB limit."; }

// A character no address list may hold: C0 controls but TAB to CR, DEL and C1 but NEL.
bool has_bad_control(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto [cp, len] = system::code_point_at(text, i);
    // A byte that does not decode is judged alone, and the position moves on by one; adding the
    // zero length would keep the loop on the same spot.
    if (len == 0) {
      auto b = static_cast<unsigned char>(text[i]);
      if ((b < 0x20 && (b < 0x09 || b > 0x0D)) || b == 0x7F) return true;
      ++i;
      continue;
    }
    if ((cp < 0x20 && (cp < 0x09 || cp > 0x0D)) || (cp >= 0x7F && cp <= 0x9F && cp != 0x85)) return true;
    i += len;
  }
  return false;
}

// Commas and semicolons both separate. The loop runs one step past the last character to deliver
// the final piece, so "a,b;" gives "a", "b" and an empty piece, and empty text gives one empty
// piece. Callers have to skip the empty ones.
std::vector<std::string_view> split_list(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i)
    if (i == text.size() || text[i] == ',' || text[i] == ';') {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  return pieces;
}

// The addresses of a typed list that SMTP can take.
std::vector<std::string> split_addresses(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view piece : split_list(text)) {
    std::string address = split_address(piece).address;
    // Pieces that do not qualify are dropped without an error; the caller notices only when none
    // is left.
    if (address.find('@') != std::string::npos && is_clean_address(address)) out.push_back(std::move(address));
  }
  return out;
}

// The size is kept apart from the bytes because the bytes are moved into the outgoing mail before
// the cached attachment list is written.
struct LoadedPart {
  OutgoingPart part;
  std::uint64_t size = 0;
};

// Reads a file to attach without following a symbolic link, and never more than the
// allowance plus one byte.
std::expected<std::string, std::string> read_attachment_file(const std::string& path, std::uint64_t allowance) {
  struct stat st {};
  // Looks at the path itself, so a symbolic link is reported as not being a file instead of being
  // followed.
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(fmt::format("Attachment file not found: {}", path));
  if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("Attachment path is not a file: {}", path));
  // The path may have changed since the check above: O_NOFOLLOW refuses a link put there
  // meanwhile, and O_NONBLOCK keeps the opening of a pipe from waiting for a writer. The fstat
  // that follows judges the file actually opened.
  system::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0)
    return std::unexpected(fmt::format("Could not read attachment \"{}\": {}", path, std::strerror(errno)));
  if (::fstat(fd.get(), &st) != 0)
    return std::unexpected(fmt::format("Could not read attachment \"{}\": {}", path, std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("Attachment path is not a file: {}", path));
  // Refuses a large file before reading it. The loop below still counts, since the file can grow
  // while it is read.
  if (static_cast<std::uint64_t>(st.st_size) > allowance) return std::unexpected(too_big());
  std::string data;
  char buffer[65536];
  while (data.size() <= allowance) {
    // Asking for one byte more than allowed tells a file that just fits from one that is too big.
    // With an allowance of 10, reading an 11th byte ends the loop and leads to the refusal.
    std::size_t want = std::min<std::uint64_t>(sizeof buffer, allowance + 1 - data.size());
    ssize_t n = ::read(fd.get(), buffer, want);
    if (n < 0) {
      // A read interrupted by a signal is simply tried again.
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("Could not read attachment \"{}\": {}", path, std::strerror(errno)));
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  if (data.size() > allowance) return std::unexpected(too_big());
  return data;
}

// Works through the list with one shared byte budget and stops at the first attachment that fails.
// Base64 data wins when an attachment has both data and a path.
std::expected<std::vector<LoadedPart>, std::string> load_attachments(const std::vector<OutgoingAttachment>& list) {
  std::vector<LoadedPart> parts;
  std::uint64_t total = 0;
  for (const OutgoingAttachment& a : list) {
    std::string data;
    // Declared outside the branches because the name chosen further down may be a view into it.
    std::string source_name;
    // The total is checked at the end of every round and stays within the limit, so this unsigned
    // subtraction cannot wrap.
    std::uint64_t allowance = kMaxAttachmentBytes - total;
    std::string_view b64 = a.data_base64 ? system::trim(*a.data_base64) : std::string_view{};
    std::string_view path = a.path ? system::trim(*a.path) : std::string_view{};
    if (!b64.empty()) {
      // This is the length of padded Base64 for the allowed bytes, checked before decoding. An
      // allowance of 10 permits 4 x ((10 + 2) / 3) = 16 characters. Those can hold up to 12 bytes,
      // which is why the total is checked again after decoding.
      if (b64.size() > 4 * ((allowance + 2) / 3)) return std::unexpected(too_big());
      auto decoded = system::base64_decode(b64);
      if (!decoded) return std::unexpected("Invalid attachment base64 data: the text is not standard padded Base64");
      data = std::move(*decoded);
    } else if (!path.empty()) {
      auto read = read_attachment_file(std::string(path), allowance);
      if (!read) return std::unexpected(read.error());
      data = std::move(*read);
      source_name = std::filesystem::path(path).filename().string();
    } else {
      return std::unexpected("Attachment is missing both file path and data.");
    }
    total += data.size();
    if (total > kMaxAttachmentBytes) return std::unexpected(too_big());
    std::string_view name = system::trim(a.filename);
    if (name.empty()) name = source_name;
    // Keeps what follows the last slash of either kind: "C:\docs\a.pdf" becomes "a.pdf". A name
    // ending in a slash becomes empty and turns into "attachment".
    if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name = name.substr(slash + 1);
    name = system::trim(name);
    LoadedPart loaded;
    loaded.part.name = name.empty() ? "attachment" : std::string(name);
    std::string_view type = system::trim(a.content_type);
    // A missing type is derived from the final name, so the name has to be settled first.
    loaded.part.content_type = type.empty() ? std::string(mime_type_for_name(loaded.part.name)) : std::string(type);
    loaded.size = data.size();
    loaded.part.data = std::move(data);
    parts.push_back(std::move(loaded));
  }
  return parts;
}

std::string attachments_json(const std::vector<LoadedPart>& parts) {
  std::vector<AttachmentInfo> list;
  for (const LoadedPart& p : parts) list.push_back({p.part.name, p.part.content_type, static_cast<std::uint64_t>(p.size)});
  return encode_attachment_list(list);
}

}  // namespace

// Falls back to "Sent" when the account has no sent folder in the cache or the query fails, so the
// caller gets a name to work with in these cases.
std::string cached_sent_folder(system::SqliteDb& db, std::string_view account_id) {
  auto statement = db.prepare("SELECT name FROM folders WHERE account_id = ?1 AND role = 'sent' LIMIT 1");
  if (!statement || !statement->bind_text(1, account_id)) return "Sent";
  auto row = statement->step();
  if (!row || !*row) return "Sent";
  return statement->column_text(0);
}

std::expected<std::int64_t, std::string> cache_sent_copy(system::SqliteDb& db, const SentCopy& copy) {
  // Makes sure the folder is listed, leaving an existing entry alone. Its failure does not stop
  // the insert of the message.
  if (auto folder = db.prepare("INSERT OR IGNORE INTO folders (account_id, name, role) VALUES (?1, ?2, 'sent')")) {
    if (folder->bind_text(1, copy.account_id) && folder->bind_text(2, copy.folder)) (void)folder->step();
  }
  // Parameter 11 is used twice, so the date and the sync time are the same moment. The row starts
  // as read and unstarred, with an empty HTML body.
  auto statement = db.prepare(
      "INSERT INTO messages (account_id, folder, role, uid, message_id, in_reply_to, subject, from_name, from_addr, "
      "to_addrs, cc_addrs, date_ms, snippet, body_text, body_html, attachments_json, unread, starred, synced_at) "
      "VALUES (?1, ?2, 'sent', ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, '', ?14, 0, 0, ?11) RETURNING id");
  if (!statement) return std::unexpected(statement.error());
  // The uid is made from the sending time and does not come from the server. The remainder keeps
  // it below two billion: 1,700,000,123,456 gives 123,456.
  const double uid = static_cast<double>(copy.sent_ms % 2'000'000'000);
  std::expected<void, std::string> bound = statement->bind_text(1, copy.account_id);
  // Once one bind has failed the later ones are skipped, so the error returned is the first one.
  auto bind = [&](int index, auto&& bind_one) {
    if (bound) bound = bind_one(index);
  };
  bind(2, [&](int i) { return statement->bind_text(i, copy.folder); });
  bind(3, [&](int i) { return statement->bind_double(i, uid); });
  bind(4, [&](int i) { return statement->bind_text(i, copy.message_id); });
  bind(5, [&](int i) { return statement->bind_text(i, copy.in_reply_to); });
  bind(6, [&](int i) { return statement->bind_text(i, copy.subject); });
  bind(7, [&](int i) { return statement->bind_text(i, copy.from_name); });
  bind(8, [&](int i) { return statement->bind_text(i, copy.from_addr); });
  bind(9, [&](int i) { return statement->bind_text(i, copy.to_addrs); });
  bind(10, [&](int i) { return statement->bind_text(i, copy.cc_addrs); });
  bind(11, [&](int i) { return statement->bind_double(i, static_cast<double>(copy.sent_ms)); });
  bind(12, [&](int i) { return statement->bind_text(i, copy.snippet); });
  bind(13, [&](int i) { return statement->bind_text(i, copy.body); });
  bind(14, [&](int i) { return statement->bind_text(i, copy.attachments_json); });
  if (!bound) return std::unexpected(bound.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(std::string("no row id came back"));
  return static_cast<std::int64_t>(statement->column_double(0));
}

// Own addresses must be passed in lower case, since the typed ones are lowered before the
// comparison. Addresses that occur twice are kept twice.
std::vector<MailAddress> crm_contacts_from_addresses(std::string_view to, std::string_view cc,
                                                     const std::vector<std::string>& own) {
  std::string joined = fmt::format("{},{}", to, cc);
  std::vector<MailAddress> out;
  for (std::string_view piece : split_list(joined)) {
    if (system::trim(piece).empty()) continue;
    MailAddress a = split_address(piece);
    if (a.address.empty()) continue;
    std::string lower = system::to_lower(a.address);
    if (std::find(own.begin(), own.end(), lower) != own.end()) continue;
    out.push_back(std::move(a));
  }
  return out;
}

std::expected<SentMail, std::string> send_mail_draft(const std::filesystem::path& data_dir,
                                                     const std::vector<MailAccount>& accounts, SendRequest request,
                                                     std::string_view actor) {
  std::vector<std::string> own;
  // Covers all accounts and not just the sending one, so mail between the user's own addresses
  // makes no contacts.
  for (const MailAccount& a : accounts) own.push_back(system::to_lower(system::trim(a.email)));
  auto found =
      std::find_if(accounts.begin(), accounts.end(), [&](const MailAccount& a) { return a.id == request.account_id; });
  if (found == accounts.end())
    return std::unexpected(ko_or("보낼 메일 계정을 찾지 못했습니다.", "Mail account not found."));
  const MailAccount& account = *found;

  // Checked on the whole typed text before it is split. One bad character thus refuses the mail
  // instead of quietly costing a recipient.
  if (has_bad_control(request.to_addrs) || has_bad_control(request.cc_addrs)) {
    system::log_line("mail", "mail refused: control characters in its addresses");
    return std::unexpected(
        ko_or("메일 주소에 쓸 수 없는 문자가 있습니다.", "An email address holds characters it cannot."));
  }
  std::vector<std::string> recipients = split_addresses(request.to_addrs);
  // Cc addresses join the SMTP recipients here; the message builder gets both lists as they were
  // typed.
  for (std::string& cc : split_addresses(request.cc_addrs)) recipients.push_back(std::move(cc));
  if (recipients.empty())
    return std::unexpected(ko_or("받는 사람 이메일 주소를 입력하세요.", "Enter at least one recipient email address."));
  if (request.attachments.size() > kMaxAttachments) {
    system::log_line("mail", fmt::format("mail refused: {} attachments", request.attachments.size()));
    return std::unexpected(fmt::format("A mail takes at most {} attachments.", kMaxAttachments));
  }
  auto loaded = load_attachments(request.attachments);
  if (!loaded) return std::unexpected(loaded.error());

  OutgoingMail mail;
  mail.display_name = account.label;
  mail.address = account.email;
  mail.to = request.to_addrs;
  mail.cc = request.cc_addrs;
  mail.subject = request.subject;
  mail.body = request.body;
  mail.in_reply_to = request.in_reply_to;
  // The bytes move into the builder; names, types and sizes stay for the cached copy.
  for (LoadedPart& p : *loaded) mail.attachments.push_back({p.part.name, p.part.content_type, std::move(p.part.data)});
  BuiltMessage built = build_outgoing_message(mail);
  // Frees the attachment bytes before the upload; the built message is what gets sent from here
  // on.
  mail.attachments.clear();

  // An error here returns before the database is opened, so the draft and the cache stay as they
  // were.
  if (auto sent = smtp_send(account, recipients, built.raw); !sent) return std::unexpected(sent.error());

  // The mail has left: from here on only the local copy can fail the send.
  if (!loaded->empty())
    system::log_line("mail", fmt::format("sent mail {} with {} attachment(s)", built.message_id, loaded->size()));
  auto db = ensure_mail_schema(data_dir);
  if (!db) return std::unexpected(db.error());
  std::string folder = cached_sent_folder(*db, account.id);
  // Gmail files mail sent over its SMTP server by itself, so appending a copy would duplicate it.
  // For others the append is best effort: a failed connection or append changes nothing in the
  // result.
  if (account.provider != "gmail") {
    if (auto session = imap_connect(account)) {
      (void)imap_append(*session, folder, built.raw);
      imap_logout(std::move(*session));
    }
  }

  const std::int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  SentCopy copy;
  copy.account_id = account.id;
  copy.folder = folder;
  copy.message_id = built.message_id;
  copy.in_reply_to = request.in_reply_to;
  // The cached fields are trimmed, while the message itself was built from the text as typed.
  copy.subject = std::string(system::trim(request.subject));
  copy.from_name = account.label;
  copy.from_addr = account.email;
  copy.to_addrs = std::string(system::trim(request.to_addrs));
  copy.cc_addrs = std::string(system::trim(request.cc_addrs));
  copy.sent_ms = now_ms;
  copy.snippet = make_snippet(request.body, "");
  copy.body = request.body;
  copy.attachments_json = attachments_json(*loaded);
  auto row = cache_sent_copy(*db, copy);
  if (!row) return std::unexpected(fmt::format("Sent mail could not be cached: {}", row.error()));

  MailCrmNote note;
  note.kind = "sent";
  note.contacts = crm_contacts_from_addresses(request.to_addrs, request.cc_addrs, own);
  note.subject = request.subject;
  note.message_id = built.message_id;
  note.actor = std::string(actor);
  note.add_new_contacts = true;
  // A CRM failure is only logged, because the mail has been sent and cached by now.
  if (auto logged = crm_log_mail(data_dir, note); !logged)
    system::log_line("mail", fmt::format("sent mail not logged in the CRM: {}", logged.error()));

  // Runs after the row is cached, so every earlier error return leaves the draft in place. A
  // failed delete is not reported.
  if (request.draft_id) {
    if (auto drop = db->prepare("DELETE FROM drafts WHERE id = ?1")) {
      if (drop->bind_double(1, static_cast<double>(*request.draft_id))) (void)drop->step();
    }
  }

  SentMail result;
  result.id = *row;
  result.account_id = account.id;
  result.account_email = account.email;
  result.folder = folder;
  result.message_id = built.message_id;
  result.subject = copy.subject;
  result.from_name = account.label;
  result.from_addr = account.email;
  result.to_addrs = copy.to_addrs;
  result.date_ms = now_ms;
  result.synced_at = now_ms;
  result.snippet = copy.snippet;
  result.has_attachments = !loaded->empty();
  return result;
}

}  // namespace bm::mail
