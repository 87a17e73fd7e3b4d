/*
 * Loads a mail's attached files into memory, narrows them to the ones asked for and writes them to
 * disk. The steps pass along a vector of FetchedFile: fetch_message_attachments fills it from the
 * IMAP server, pick_attachments takes it over and returns all or one, and save_attachment_files
 * creates the files. Names from the mail pass through attachment_file_name only when saving into a
 * folder; a single file target keeps the name the caller chose. Failures come back as text, and no
 * state is held between the steps.
 */
#include "mail/attachments.h"

#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mail/accounts.h"
#include "mail/imap_read.h"
#include "mail/imap_session.h"
#include "mail/mime_walk.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::mail {
namespace fs = std::filesystem;
namespace {

// Copies are numbered from 2, so a name is tried plain and then with 2 to 9999 before saving
// fails.
constexpr int kMaxCopyNumber = 9999;
// 255 bytes less room for " 9999".
constexpr std::size_t kMaxNameBytes = 250;

void log_mail(const std::string& line) { system::log_line("mail", line); }

// A whole number of digits with an optional leading "+"; a lone sign is none.
std::optional<std::uint64_t> plain_number(std::string_view text) {
  // std::from_chars does not accept a leading "+", so it is taken off first: "+2" gives 2.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Only digits are left at this point, so the remaining error is a number too large for 64 bits,
  // which counts as no number.
  if (error != std::errc()) return std::nullopt;
  return value;
}

// Stem and extension: the extension starts at the last "." unless that is the first character.
std::pair<std::string, std::string> split_extension(const std::string& name) {
  // "a.tar.gz" splits into "a.tar" and ".gz", so its first copy is "a.tar 2.gz"; ".env" is all
  // stem and becomes ".env 2".
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

// Borrows the descriptor; the caller's handle keeps ownership.
std::expected<void, std::string> write_new_file(int fd, const FetchedFile& file) {
  if (auto written = system::posix::write_all(fd, file.bytes); !written) return std::unexpected(written.error().text());
  return {};
}

}  // namespace

std::string attachment_file_name(std::string_view given) {
  const std::string visible = system::without_hidden_controls(given);
  std::string_view name = visible;
  // Both slashes count as separators, so a Windows path such as "C:\docs\a.pdf" leaves "a.pdf".
  if (std::size_t cut = name.find_last_of("/\\"); cut != std::string_view::npos) name.remove_prefix(cut + 1);
  std::string out;
  for (char c : name) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || std::string_view("\"*:<>?|").find(c) != std::string_view::npos) continue;
    out += c;
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '.' || out.back() == '\t')) out.pop_back();
  // Names made only of dots, such as "..", have been trimmed to nothing by now and get the
  // fallback, so the result never means the folder itself or its parent.
  if (system::trim(out).empty()) return "attachment";
  // File systems take 255 bytes a name; room is left for a copy number. The extension
  // stays, so the file still opens with its program; the mail keeps the whole name.
  if (out.size() > kMaxNameBytes) {
    std::size_t dot = out.rfind('.');
    // An extension counts only up to 16 bytes with its dot; a longer tail is cut as part of the
    // stem. A 300-byte stem with ".pdf" is cut to at most 246 bytes, which keeps the total within
    // 250.
    std::string extension = dot != std::string::npos && dot > 0 && out.size() - dot <= 16 ? out.substr(dot) : "";
    std::string stem(system::utf8_prefix_within(out.substr(0, out.size() - extension.size()), kMaxNameBytes - extension.size()));
    while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.pop_back();
    out = stem + extension;
  }
  return out;
}

std::expected<std::vector<FetchedFile>, std::string> fetch_message_attachments(const fs::path& data,
                                                                               const MailMessage& m) {
  if (m.attachments.empty()) return std::vector<FetchedFile>{};
  // A uid of 0 means there is no server copy to ask for yet, so this returns before any connection
  // is made.
  if (m.uid == 0)
    return std::unexpected(fmt::format(
        "Mail {} is not on its server yet (it was just sent or moved), so its files cannot be fetched. Try again "
        "after the next sync.",
        m.id));
  auto accounts = load_mail_accounts(data);
  if (!accounts) return std::unexpected(accounts.error());
  // Points into the loaded list, which must therefore outlive its use in the connection below.
  const MailAccount* account = nullptr;
  for (const auto& a : *accounts)
    if (a.id == m.account_id) account = &a;
  if (!account) return std::unexpected(fmt::format("The account of mail {} is no longer connected.", m.id));
  auto session = imap_connect(*account);
  if (!session) return std::unexpected(session.error());
  auto raw = imap_fetch_message(*session, m.folder, m.uid);
  // Comes before the result is checked, so the session is also ended when the fetch failed. The
  // session is moved from and must not be used afterwards.
  imap_logout(std::move(*session));
  if (!raw) return std::unexpected(raw.error());
  // The outer value reports a failed fetch, the inner one a message that the server no longer has.
  if (!*raw) return std::unexpected(fmt::format("Mail {} is no longer on its server.", m.id));
  std::vector<FetchedFile> files;
  for (auto& [info, bytes] : extract_attachments(**raw))
    files.push_back(FetchedFile{std::move(info.filename), std::move(info.content_type), std::move(bytes)});
  log_mail(fmt::format("mail {}: {} attached file(s) fetched", m.id, files.size()));
  return files;
}

std::expected<std::vector<FetchedFile>, std::string> pick_attachments(std::vector<FetchedFile> files,
                                                                      std::string_view given) {
  const std::string name(system::trim(given));
  if (name.empty()) return files;
  const std::string lower = system::to_lower(name);
  // Names go before numbers, so "2" picks a file that is called "2" even if it is not the second
  // one.
  for (auto& f : files)
    if (system::to_lower(f.name) == lower) return std::vector<FetchedFile>{std::move(f)};
  // The range test comes before the subtraction, so 0 cannot wrap around and a number past the end
  // falls through to the error listing the names.
  if (auto n = plain_number(name); n && *n >= 1 && *n <= files.size())
    return std::vector<FetchedFile>{std::move(files[*n - 1])};
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.name);
  return std::unexpected(fmt::format("This mail has no attachment \"{}\". It has: {}.", name, fmt::join(names, ", ")));
}

std::expected<std::vector<fs::path>, std::string> save_attachment_files(const std::vector<FetchedFile>& files,
                                                                        const fs::path& target, bool target_is_folder) {
  std::vector<fs::path> written;
  if (files.empty()) return written;
  std::error_code ec;
  // Several files need a folder even if the target was not marked as one; an existing directory is
  // used as a folder too.
  const bool folder = target_is_folder || files.size() > 1 || fs::is_directory(target, ec);
  if (folder) {
    fs::create_directories(target, ec);
    if (ec) return std::unexpected(ec.message());
    for (const FetchedFile& file : files) {
      const std::string name = attachment_file_name(file.name);
      auto [stem, extension] = split_extension(name);
      fs::path path = target / name;
      // O_EXCL makes the test for an existing file and the creation one step, so a file that
      // appears in between is not overwritten. With "a.pdf" present the loop goes on to "a 2.pdf".
      // Only EEXIST leads to another name; other errors end the save.
      auto fd = system::posix::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      for (int n = 2; !fd && fd.error().os_error == EEXIST; ++n) {
        if (n > kMaxCopyNumber) return std::unexpected(fd.error().text());
        path = target / fmt::format("{} {}{}", stem, n, extension);
        fd = system::posix::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      }
      if (!fd) return std::unexpected(fd.error().text());
      if (auto done = write_new_file(fd->get(), file); !done) return std::unexpected(done.error());
      written.push_back(path);
    }
    return written;
  }
  // symlink_status looks at the link itself, so even a link to a missing file counts as taken.
  // This check provides the clearer message; the exclusive open below still decides.
  if (fs::exists(fs::symlink_status(target, ec))) {
    log_mail("attached file not saved: a file is already at the path given");
    return std::unexpected(fmt::format(
        "{} already exists; it is not replaced. Give another file name or a folder ending in /.", target.string()));
  }
  // A bare file name has no parent, and there is then no folder to create.
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
  }
  auto fd = system::posix::open(target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (!fd) return std::unexpected(fd.error().text());
  if (auto done = write_new_file(fd->get(), files.front()); !done) return std::unexpected(done.error());
  written.push_back(target);
  return written;
}

}  // namespace bm::mail
