/*
 * Keeps the mail account list as a JSON array inside one sealed file. Loading opens the file and
 * walks its text with a strict reader; saving renders the whole list again and seals it.
 * update_mail_accounts and remove_mail_account hold one process-wide mutex across load, change and
 * save. load_mail_accounts and save_mail_accounts take no lock, so a caller that pairs them by
 * hand can overwrite a change made in between. Removing an account also clears its rows from the
 * mail database, after the list is saved.
 */
#include "mail/accounts.h"

#include <fmt/format.h>

#include <array>
#include <functional>
#include <mutex>
#include <optional>

#include "mail/mail_db.h"
#include "system/json_reader.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"
#include "vault/sealed_file.h"

namespace bm::mail {
namespace fs = std::filesystem;
namespace {

using system::JsonReader;

// Every load-change-save of this process takes this lock for its whole cycle.
std::mutex& accounts_lock() {
  static std::mutex lock;
  return lock;
}

// Positions matter: the switch in read_account and its list of optional members (6, 9 and 12)
// refer to these indexes. Inserting a key anywhere but at the end shifts them, and a new key needs
// its own case.
constexpr std::array<std::string_view, 13> kKeys = {"id",       "label",    "email",    "provider", "imapHost",
                                                     "imapPort", "imapTls",  "smtpHost", "smtpPort", "smtpTls",
                                                     "username", "password", "lastSync"};

// The value is read at 64 bits and checked before it is narrowed, so 65536 is refused instead of
// wrapping to 0; 65535 and 0 pass. The offset is taken before the read, so the error points to the
// value and not past it.
std::expected<std::uint16_t, std::string> read_port(JsonReader& reader) {
  std::size_t at = reader.offset();
  auto value = reader.read_u64();
  if (!value) return std::unexpected(value.error());
  if (*value > 65535) return std::unexpected(reader.error_at(at, fmt::format("invalid port {}", *value)));
  return static_cast<std::uint16_t>(*value);
}

std::expected<MailTls, std::string> read_tls(JsonReader& reader) {
  std::size_t at = reader.offset();
  auto word = reader.read_string();
  if (!word) return std::unexpected(word.error());
  auto tls = mail_tls_from_text(*word);
  if (!tls)
    return std::unexpected(reader.error_at(
        at, fmt::format("unknown variant `{}`, expected one of `implicit`, `startTls`, `plain`", *word)));
  return *tls;
}

// Reads one account object, with its members in any order. The first problem ends the read with an
// error, so a half-filled account does not get out.
std::expected<AccountFile, std::string> read_account(JsonReader& reader) {
  if (auto begun = reader.begin_object(); !begun) return std::unexpected(begun.error());
  AccountFile account;
  std::array<bool, kKeys.size()> seen{};
  for (;;) {
    auto key = reader.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    // The key is copied, so the name stays usable for `extra` and for messages after the reader
    // has moved on.
    std::string name(**key);
    std::size_t index = kKeys.size();
    for (std::size_t i = 0; i < kKeys.size(); ++i)
      if (kKeys[i] == name) index = i;
    // No match left the index at the array's size. The whole value is read and kept in `extra`,
    // from where mail_accounts_json writes it out again, so a load and save does not lose it. The
    // duplicate check below covers known keys only.
    if (index == kKeys.size()) {
      auto value = reader.read_value();
      if (!value) return std::unexpected(value.error());
      account.extra.set(name, std::move(*value));
      continue;
    }
    if (seen[index]) return std::unexpected(reader.error(fmt::format("duplicate field `{}`", name)));
    seen[index] = true;
    auto text = [&](std::string& into) -> std::expected<void, std::string> {
      auto value = reader.read_string();
      if (!value) return std::unexpected(value.error());
      into = std::move(*value);
      return {};
    };
    // Starts as success. The text cases assign it, while the port, TLS and time cases return their
    // own errors and leave it as it is.
    std::expected<void, std::string> done;
    switch (index) {
      case 0: done = text(account.id); break;
      case 1: done = text(account.label); break;
      case 2: done = text(account.email); break;
      case 3: done = text(account.provider); break;
      case 4: done = text(account.imap_host); break;
      case 5: {
        auto port = read_port(reader);
        if (!port) return std::unexpected(port.error());
        account.imap_port = *port;
        break;
      }
      case 6: {
        auto tls = read_tls(reader);
        if (!tls) return std::unexpected(tls.error());
        account.imap_tls = *tls;
        break;
      }
      case 7: done = text(account.smtp_host); break;
      case 8: {
        auto port = read_port(reader);
        if (!port) return std::unexpected(port.error());
        account.smtp_port = *port;
        break;
      }
      case 9: {
        auto tls = read_tls(reader);
        if (!tls) return std::unexpected(tls.error());
        account.smtp_tls = *tls;
        break;
      }
      case 10: done = text(account.username); break;
      case 11: done = text(account.password); break;
      case 12: {
        auto when = reader.read_i64();
        if (!when) return std::unexpected(when.error());
        account.last_sync_ms = *when;
        break;
      }
    }
    if (!done) return std::unexpected(done.error());
  }
  // imapTls, smtpTls and lastSync have defaults; every other member must be there.
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    // Checked in the order of kKeys, so the error names the first missing member of that order,
    // whatever else is missing.
    if (seen[i] || i == 6 || i == 9 || i == 12) continue;
    return std::unexpected(reader.error(fmt::format("missing field `{}`", kKeys[i])));
  }
  if (!seen[6]) account.imap_tls = MailTls::implicit;
  if (!seen[9]) account.smtp_tls = MailTls::implicit;
  return account;
}

}  // namespace

fs::path mail_accounts_path(const fs::path& folder) { return folder / "mail-accounts.sealed"; }

// Writes each member that read_account requires, so the text can be read back by
// parse_mail_accounts. The password is in it as plain text; sealing happens in save_mail_accounts.
std::string mail_accounts_json(const std::vector<AccountFile>& accounts) {
  Json list = Json::array();
  for (const AccountFile& a : accounts) {
    Json one = Json::object();
    one["id"] = a.id;
    one["label"] = a.label;
    one["email"] = a.email;
    one["provider"] = a.provider;
    one["imapHost"] = a.imap_host;
    one["imapPort"] = a.imap_port;
    one["imapTls"] = std::string(mail_tls_text(a.imap_tls));
    one["smtpHost"] = a.smtp_host;
    one["smtpPort"] = a.smtp_port;
    one["smtpTls"] = std::string(mail_tls_text(a.smtp_tls));
    one["username"] = a.username;
    one["password"] = a.password;
    one["lastSync"] = a.last_sync_ms;
    // The account's own fields were set first and win over an extra of the same name, which is
    // left out.
    for (const auto& [key, value] : a.extra)
      if (!one.contains(key)) one[key] = value;
    list.push_back(std::move(one));
  }
  return system::json_text(list, system::JsonLayout::indented);
}

// One bad account fails the whole list, so callers do not mistake part of it for all of it.
std::expected<std::vector<AccountFile>, std::string> parse_mail_accounts(std::string_view text) {
  JsonReader reader(text);
  std::vector<AccountFile> accounts;
  if (auto begun = reader.begin_array(); !begun) return std::unexpected(begun.error());
  for (;;) {
    auto more = reader.next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto account = read_account(reader);
    if (!account) return std::unexpected(account.error());
    accounts.push_back(std::move(*account));
  }
  // Text after the closing bracket is an error too.
  if (auto end = reader.expect_end(); !end) return std::unexpected(end.error());
  return accounts;
}

std::expected<std::vector<AccountFile>, std::string> load_mail_accounts(const fs::path& folder) {
  fs::path path = mail_accounts_path(folder);
  // A file that exists but cannot be read is an error, never an empty list: the next
  // save would otherwise write every account away.
  auto plain = vault::open_sealed_file(folder, path);
  if (!plain) {
    system::log_line("mail", fmt::format("could not read {}: {}", system::display_path(path), plain.error()));
    return std::unexpected(plain.error());
  }
  // Success without any text means there is nothing stored yet, which gives an empty list that can
  // be filled and saved.
  if (!*plain) return std::vector<AccountFile>{};
  auto accounts = parse_mail_accounts(**plain);
  if (!accounts) {
    system::log_line("mail", fmt::format("could not parse {}: {}", system::display_path(path), accounts.error()));
    // Only parse failures get this prefix; a failure to open the file passes through unchanged
    // above.
    return std::unexpected("Mail accounts file is corrupt: " + accounts.error());
  }
  return accounts;
}

std::expected<void, std::string> save_mail_accounts(const fs::path& folder, const std::vector<AccountFile>& accounts) {
  return vault::write_sealed_file(folder, mail_accounts_json(accounts), mail_accounts_path(folder));
}

// `change` runs with the lock held, and the mutex is not recursive: it must not call
// update_mail_accounts or remove_mail_account. It has no way to report failure, so once it returns
// the list is saved, changed or not. If the load fails, `change` is not called.
std::expected<void, std::string> update_mail_accounts(const fs::path& folder,
                                                      const std::function<void(std::vector<AccountFile>&)>& change) {
  std::lock_guard guard(accounts_lock());
  auto accounts = load_mail_accounts(folder);
  if (!accounts) return std::unexpected(accounts.error());
  change(*accounts);
  return save_mail_accounts(folder, *accounts);
}

std::vector<std::string> account_emails(const std::vector<AccountFile>& accounts) {
  std::vector<std::string> out;
  out.reserve(accounts.size());
  for (const AccountFile& a : accounts) out.push_back(system::to_lower(system::trim(a.email)));
  return out;
}

std::expected<bool, std::string> remove_mail_account(const fs::path& folder, std::string_view id) {
  {
    // The lock covers just the list; this block ends before the database work, so other account
    // changes need not wait for the deletes.
    std::lock_guard guard(accounts_lock());
    auto accounts = load_mail_accounts(folder);
    if (!accounts) return std::unexpected(accounts.error());
    std::size_t before = accounts->size();
    std::erase_if(*accounts, [&](const AccountFile& a) { return a.id == id; });
    // Nothing is saved when no account had the id, and the database is not touched.
    if (accounts->size() == before) return false;
    if (auto saved = save_mail_accounts(folder, *accounts); !saved) return std::unexpected(saved.error());
  }
  std::error_code ec;
  // The account has already left the saved list here, so an error from opening the database means
  // that its rows remain, not that the account does.
  if (fs::exists(folder / "mail.sqlite", ec)) {
    auto db = ensure_mail_schema(folder);
    if (!db) return std::unexpected(db.error());
    for (const char* sql : {"DELETE FROM messages WHERE account_id = ?1", "DELETE FROM folders WHERE account_id = ?1",
                            "DELETE FROM drafts WHERE account_id = ?1"}) {
      auto statement = db->prepare(sql);
      // Each delete stands alone: one that cannot be prepared or bound is skipped, and the rest
      // still run.
      if (!statement) continue;
      if (!statement->bind_text(1, id)) continue;
      (void)statement->step();
    }
  }
  system::log_line("mail", fmt::format("mail account removed: {}", id));
  return true;
}

}  // namespace bm::mail
