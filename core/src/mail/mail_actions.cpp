/*
 * Makes hub issues from mails and brings attached files to local disk. open_mail_attachment is the
 * centre for single files: it returns the kept copy or fetches and keeps one, and previewing,
 * saving and attaching to an issue all start from the path it gives. make_issue_from_mail goes
 * another way, fetching all the files straight into the folder of the issue it has just created.
 * Positions are zero-based indexes into the mail's attachments and are shown one higher in logs
 * and messages. Failures travel back as text in std::expected.
 */
#include "mail/mail_actions.h"

#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "hub/hub_issue.h"
#include "hub/issue_files.h"
#include "hub/issue_store.h"
#include "mail/html_text.h"
#include "mail/mail_tools.h"
#include "system/atomic_file.h"
#include "system/language.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::mail {
namespace fs = std::filesystem;
namespace {

// Lines are collected until there are six or their total reaches 400 characters. The last line
// taken may overshoot, which the cut at 500 bounds: five lines of 79 make 395, a sixth of 300
// makes 695, and 500 remain.
constexpr std::size_t kExcerptLines = 6;
constexpr std::size_t kExcerptChars = 400;
constexpr std::size_t kExcerptCut = 500;

void log_mail(const std::string& line) { system::log_line("mail", line); }

// Blanks, tabs and the no-break and ideographic spaces that subjects carry.
std::size_t skip_blanks(std::string_view text, std::size_t at) {
  // Each pass skips one blank, which is one, two or three bytes long. `at` must not be past the
  // end of the text on entry, because substr would throw.
  for (;;) {
    if (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) {
      ++at;
    } else if (text.substr(at).starts_with("\xC2\xA0")) {
      at += 2;
    } else if (text.substr(at).starts_with("\xE3\x80\x80")) {
      at += 3;
    } else {
      return at;
    }
  }
}

std::string no_such_file(const MailMessage& m, std::size_t position) {
  return fmt::format("Mail {} has no attached file {}.", m.id, position + 1);
}

}  // namespace

std::string mail_sender_line(const MailMessage& m) {
  std::string_view name = system::trim(m.from_name);
  if (!name.empty() && name != m.from_addr) return fmt::format("{} <{}>", name, m.from_addr);
  return m.from_addr;
}

std::string issue_title_from_subject(const MailMessage& m) {
  static constexpr std::array<std::string_view, 6> kPrefixes = {"re", "fwd", "fw", "aw", "답장", "전달"};
  std::string subject(system::trim(m.subject));
  // Prefixes can be stacked in any order, so the search starts over after each one removed: "Re:
  // Fwd: Budget" becomes "Fwd: Budget" and then "Budget".
  for (bool again = true; again;) {
    again = false;
    const std::string lower = system::to_lower(subject);
    for (std::string_view prefix : kPrefixes) {
      if (!lower.starts_with(prefix)) continue;
      std::size_t at = skip_blanks(lower, prefix.size());
      // A prefix counts only with a colon after it, blanks allowed between. "Report: May" starts
      // with "re" but goes on with "p", so it stays whole.
      if (at >= lower.size() || lower[at] != ':') continue;
      // Lower-casing keeps these prefixes' byte lengths, so the place holds in the original.
      subject = subject.substr(skip_blanks(subject, at + 1));
      again = true;
      break;
    }
  }
  // A subject that was blank or held nothing but prefixes, such as "Re:", gets a fixed title in
  // the language of the interface.
  if (subject.empty()) return system::ui_is_korean() ? "메일에서 만든 이슈" : "Issue from a mail";
  return subject;
}

// Builds the issue text from a short excerpt, the sender and date, the names of the attached files
// and a last line that holds the mail's id. An empty excerpt or an empty list of names leaves its
// part out.
std::string issue_body_from_mail(const MailMessage& m) {
  // The HTML body stands in only when the plain text is blank.
  std::string text = system::trim(m.body_text).empty() ? decode_html_entities(m.body_html) : m.body_text;
  // Drops the calendar summary, from its heading to the end of the text, so that it does not fill
  // the excerpt.
  if (std::size_t invite = text.find("[Calendar Invite]"); invite != std::string::npos) text.resize(invite);
  std::vector<std::string> lines;
  std::size_t chars = 0;
  std::size_t start = 0;
  while (start <= text.size() && lines.size() < kExcerptLines && chars < kExcerptChars) {
    std::size_t end = text.find('\n', start);
    // The last line has no line break; taking the end of the text here makes `start` one past it,
    // which ends the loop.
    if (end == std::string::npos) end = text.size();
    std::string_view line = system::trim(std::string_view(text).substr(start, end - start));
    start = end + 1;
    // Quoted lines and the line that introduces a quote are skipped before counting, so they use
    // up neither the line limit nor the character limit.
    if (line.empty() || line.starts_with('>') || line.ends_with("wrote:") || line.ends_with("작성:")) continue;
    lines.emplace_back(line);
    chars += system::utf8_char_count(line);
  }
  std::string excerpt = fmt::format("{}", fmt::join(lines, "\n"));
  if (system::utf8_char_count(excerpt) > kExcerptCut)
    excerpt = std::string(system::utf8_first_chars(excerpt, kExcerptCut)) + "…";
  std::string body;
  if (!excerpt.empty()) body += excerpt + "\n\n";
  body += fmt::format("From: {} ({})\n", mail_sender_line(m), format_local_minute(m.date));
  std::vector<std::string> names;
  for (const auto& a : m.attachments)
    if (!a.filename.empty()) names.push_back(a.filename);
  if (!names.empty()) body += fmt::format("Attachments: {}\n", fmt::join(names, ", "));
  body += fmt::format("Source: mail:{}", m.id);
  return body;
}

// Replaces the whole list of attachments, unlike attach_mail_file_to_issue, which adds to it. With
// no paths the issue comes back as it was passed in.
std::expected<hub::Issue, std::string> record_issue_attachments(const fs::path& hub, hub::Issue issue,
                                                                const std::vector<fs::path>& paths) {
  if (paths.empty()) return issue;
  Json list = Json::array();
  // A path may hold bytes that are not valid UTF-8, which JSON text cannot carry.
  for (const fs::path& p : paths) list.push_back(system::utf8_lossy(p.string()));
  issue.extra.set("attachments", std::move(list));
  return hub::write_issue(hub, issue);
}

std::expected<IssueFromMail, std::string> make_issue_from_mail(const fs::path& data, const fs::path& hub,
                                                               std::int64_t id, std::string_view author) {
  auto m = read_mail_message(data, id, false);
  if (!m) return std::unexpected(fmt::format("There is no mail {}.", id));
  // The issue comes first because its id names the folder its files go into. From here on the
  // issue exists, even if a later step returns an error.
  auto issue = hub::create_issue(hub, issue_title_from_subject(*m), issue_body_from_mail(*m), author);
  if (!issue) return std::unexpected(issue.error());
  std::optional<std::string> warning;
  std::vector<fs::path> stored;
  if (!m->attachments.empty()) {
    // The lambda gathers three steps that can fail into one result. A failure in any of them
    // becomes a warning beside the issue instead of an error, so a server that cannot be reached
    // does not stop the issue from being made.
    auto stored_files = [&]() -> std::expected<std::vector<fs::path>, std::string> {
      auto files = fetch_message_attachments(data, *m);
      if (!files) return std::unexpected(files.error());
      auto folder = hub::ensure_issue_files_subdir(hub::issue_files_dir(hub, issue->id));
      if (!folder) return std::unexpected(folder.error());
      return save_attachment_files(*files, *folder, true);
    }();
    if (stored_files) {
      stored = std::move(*stored_files);
    } else {
      log_mail(fmt::format("mail {} made an issue without its files: {}", id, stored_files.error()));
      warning = stored_files.error();
    }
  }
  // `issue` is moved from here; use `saved` after this line.
  auto saved = record_issue_attachments(hub, std::move(*issue), stored);
  if (!saved) return std::unexpected(saved.error());
  log_mail(fmt::format("mail {} made issue #{} by {} with {} file(s)", id, saved->id,
                       author.empty() ? std::string_view("the user") : author, stored.size()));
  return IssueFromMail{std::move(*saved), std::move(warning)};
}

// Mail 42, position 0 gives mail-files/42/open/0/ and the file name. The folder for the position
// keeps two attached files with the same name apart.
fs::path kept_attachment_path(const fs::path& data, std::int64_t id, std::size_t position, std::string_view name) {
  return data / "mail-files" / std::to_string(id) / "open" / std::to_string(position) / attachment_file_name(name);
}

std::optional<fs::path> kept_attachment_copy(const fs::path& data, const MailMessage& m, std::size_t position) {
  if (position >= m.attachments.size()) return std::nullopt;
  fs::path path = kept_attachment_path(data, m.id, position, m.attachments[position].filename);
  auto st = system::posix::lstat(path);
  // lstat does not follow links, so a symbolic link is not taken for a kept copy. Neither is an
  // empty file, which makes open_mail_attachment fetch again.
  if (!st || !S_ISREG(st->st_mode) || st->st_size < 1) return std::nullopt;
  return path;
}

std::expected<fs::path, std::string> write_kept_attachment(const fs::path& data, std::int64_t id, std::size_t position,
                                                           const FetchedFile& file) {
  const fs::path target = kept_attachment_path(data, id, position, file.name);
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  // The bytes go to a temporary file in the target's own folder and are then renamed into place,
  // so the target name never shows a half-written file. A rename works only within one file
  // system, hence the same folder. Each failure after this point removes the temporary file.
  auto temp = system::create_temp_file(target.parent_path(), ".open", ".part");
  if (!temp) return std::unexpected(temp.error().text());
  if (auto written = system::posix::write_all(temp->fd.get(), file.bytes); !written) {
    (void)system::posix::unlink(temp->path);
    return std::unexpected(written.error().text());
  }
  temp->fd.reset();
  // A rename would replace a symbolic link without a word, so anything at the target that is not a
  // regular file is refused first.
  if (auto st = system::posix::lstat(target); st && !S_ISREG(st->st_mode)) {
    (void)system::posix::unlink(temp->path);
    return std::unexpected(fmt::format("{} is not a file; the attached file was not written there.", target.string()));
  }
  if (auto moved = system::posix::rename(temp->path, target); !moved) {
    (void)system::posix::unlink(temp->path);
    return std::unexpected(moved.error().text());
  }
  return target;
}

std::expected<fs::path, std::string> open_mail_attachment(const fs::path& data, const MailMessage& m,
                                                          std::size_t position) {
  if (position >= m.attachments.size()) return std::unexpected(no_such_file(m, position));
  if (auto kept = kept_attachment_copy(data, m, position)) {
    log_mail(fmt::format("mail {}: attached file {} opened from its kept copy", m.id, position + 1));
    return *kept;
  }
  auto files = fetch_message_attachments(data, m);
  if (!files) return std::unexpected(files.error());
  const std::string& name = m.attachments[position].filename;
  const FetchedFile* picked = nullptr;
  // The fetch returns the files of the whole mail, so the right one has to be picked. Place and
  // name agreeing is the surest match; next comes the first file with that name, and last the
  // place alone.
  if (position < files->size() && (*files)[position].name == name) picked = &(*files)[position];
  if (!picked && !name.empty())
    for (const auto& f : *files)
      if (f.name == name) {
        picked = &f;
        break;
      }
  if (!picked && position < files->size()) picked = &(*files)[position];
  // Reached when the fetched list is too short for the position and no file in it has the name.
  if (!picked)
    return std::unexpected(fmt::format("Attached file \"{}\" of mail {} is no longer on its server.", name, m.id));
  auto kept = write_kept_attachment(data, m.id, position, *picked);
  if (!kept) return std::unexpected(kept.error());
  log_mail(fmt::format("mail {}: attached file {} fetched for opening ({} bytes)", m.id, position + 1,
                       picked->bytes.size()));
  return kept;
}

// Goes by the last extension in any case: "Scan.PDF" is a pdf, while "photo.png.zip" has no
// preview.
std::optional<std::string> attachment_preview_kind(std::string_view name) {
  const std::string lower = system::to_lower(name);
  std::size_t dot = lower.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  const std::string_view ext = std::string_view(lower).substr(dot + 1);
  for (std::string_view image : {"png", "jpg", "jpeg", "gif", "bmp", "webp", "avif"})
    if (ext == image) return std::string("image");
  if (ext == "pdf") return std::string("pdf");
  return std::nullopt;
}

// Compares the first bytes with the signatures of image formats, whatever the file is called. `at`
// checks the length before it compares, so short or empty input gives false.
bool is_previewable_image(std::string_view b) {
  auto at = [&](std::size_t offset, std::string_view sig) {
    return b.size() >= offset + sig.size() && b.substr(offset, sig.size()) == sig;
  };
  // The explicit lengths matter for signatures with zero bytes: built from a plain literal, the
  // view would end at the first zero.
  if (at(0, std::string_view("\x89PNG\r\n\x1A\n", 8)) || at(0, "\xFF\xD8\xFF") || at(0, "GIF87a") || at(0, "GIF89a") ||
      at(0, "BM") || at(0, std::string_view("\0\0\1\0", 4)))
    return true;
  // RIFF also holds sound and video, so the format tag at byte 8 must match too.
  if (b.size() >= 12 && at(0, "RIFF") && at(8, "WEBP")) return true;
  // "ftyp" also opens video files such as MP4; the brand at byte 8 has to be one of these image
  // brands.
  return b.size() >= 12 && at(4, "ftyp") && (at(8, "mif1") || at(8, "avif") || at(8, "avis"));
}

std::expected<AttachmentPreview, std::string> preview_mail_attachment(const fs::path& data, const MailMessage& m,
                                                                      std::size_t position) {
  const std::string name = position < m.attachments.size() ? m.attachments[position].filename : std::string();
  // The name decides before anything is fetched, so a type without a preview costs no download.
  auto kind = attachment_preview_kind(name);
  if (!kind) return std::unexpected(fmt::format("\"{}\" cannot be previewed; open it instead.", name));
  auto path = open_mail_attachment(data, m, position);
  if (!path) return std::unexpected(path.error());
  auto st = system::posix::stat(*path);
  if (!st) return std::unexpected(st.error().text());
  // The size is checked before the file is read into memory. A file of exactly 41943040 bytes
  // still passes. The message rounds down to whole units of 1048576 bytes, so 52428800 bytes are
  // shown as 50 MB.
  if (static_cast<std::uint64_t>(st->st_size) > kMaxPreviewBytes)
    return std::unexpected(fmt::format("\"{}\" is too large to preview ({} MB); open it instead.", name,
                                       static_cast<std::uint64_t>(st->st_size) / 1048576));
  auto bytes = system::posix::read_file(*path);
  if (!bytes) return std::unexpected(bytes.error().text());
  // The extension only chose the kind; the content must bear it out before the bytes are handed on
  // for display.
  if (*kind == "image" && !is_previewable_image(*bytes)) {
    log_mail(
        fmt::format("mail {}: attached file {} refused for preview: unsupported image header", m.id, position + 1));
    return std::unexpected(fmt::format("\"{}\" is not a supported image file; open it instead.", name));
  }
  if (*kind == "pdf" && !bytes->starts_with("%PDF-")) {
    log_mail(fmt::format("mail {}: attached file {} refused for preview: no PDF header", m.id, position + 1));
    return std::unexpected(fmt::format("\"{}\" is not a PDF file; open it instead.", name));
  }
  log_mail(
      fmt::format("mail {}: attached file {} previewed as {} ({} bytes)", m.id, position + 1, *kind, bytes->size()));
  return AttachmentPreview{std::move(*bytes), *kind};
}

std::expected<fs::path, std::string> save_mail_attachment_as(const fs::path& data, const MailMessage& m,
                                                             std::size_t position, const fs::path& target) {
  // Checked before the file is opened, so a folder given as the target fails without a download.
  if (auto st = system::posix::lstat(target); st && S_ISDIR(st->st_mode))
    return std::unexpected(fmt::format("{} is a folder; give a file name.", target.string()));
  auto local = open_mail_attachment(data, m, position);
  if (!local) return std::unexpected(local.error());
  // A bare file name has no parent path and means the current folder.
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::error_code ec;
  if (!fs::is_directory(folder, ec))
    return std::unexpected(fmt::format("The folder {} is not there.", folder.string()));
  auto bytes = system::posix::read_file(*local);
  if (!bytes) return std::unexpected(bytes.error().text());
  // Written beside the target and renamed over it, as in write_kept_attachment, so a failed write
  // leaves an existing file of that name untouched.
  auto temp = system::create_temp_file(folder, ".brindlemor", ".part");
  if (!temp) return std::unexpected(temp.error().text());
  if (auto written = system::posix::write_all(temp->fd.get(), *bytes); !written) {
    (void)system::posix::unlink(temp->path);
    return std::unexpected(written.error().text());
  }
  // The file is closed and given its mode before the rename, so it already has mode 0644 when it
  // appears under the chosen name, if the chmod succeeded.
  temp->fd.reset();
  (void)system::posix::chmod(temp->path, 0644);
  if (auto moved = system::posix::rename(temp->path, target); !moved) {
    (void)system::posix::unlink(temp->path);
    return std::unexpected(moved.error().text());
  }
  log_mail(fmt::format("mail {}: attached file {} saved as a chosen file", m.id, position + 1));
  return target;
}

std::expected<std::pair<hub::Issue, fs::path>, std::string> attach_mail_file_to_issue(
    const fs::path& data, const fs::path& hub, const MailMessage& m, std::size_t position, std::int64_t number) {
  // Looked up first, so a wrong issue number fails before anything is fetched.
  auto issue = hub::read_hub_issue(hub, number);
  if (!issue) return std::unexpected(fmt::format("There is no issue #{}.", number));
  // This call also rejects a position outside the mail's list, which the indexing further down
  // relies on.
  auto local = open_mail_attachment(data, m, position);
  if (!local) return std::unexpected(local.error());
  auto bytes = system::posix::read_file(*local);
  if (!bytes) return std::unexpected(bytes.error().text());
  auto folder = hub::ensure_issue_files_subdir(hub::issue_files_dir(hub, number));
  if (!folder) return std::unexpected(folder.error());
  // Taken now because the bytes are moved away in the next statement; the log line still needs the
  // size.
  const std::size_t size = bytes->size();
  auto stored =
      save_attachment_files({FetchedFile{m.attachments[position].filename, "", std::move(*bytes)}}, *folder, true);
  if (!stored) return std::unexpected(stored.error());
  // An empty list can come back without an error, and front() below needs at least one path.
  if (stored->empty()) return std::unexpected(std::string("The file was not written."));
  Json list = Json::array();
  // Paths already on the issue are kept and the new one goes last. A value that is not an array is
  // replaced by a new list.
  if (const Json* held = issue->extra.find("attachments"); held && held->is_array()) list = *held;
  list.push_back(system::utf8_lossy(stored->front().string()));
  issue->extra.set("attachments", std::move(list));
  auto saved = hub::write_issue(hub, *issue);
  if (!saved) return std::unexpected(saved.error());
  log_mail(fmt::format("mail {}: attached file {} attached to issue #{} ({} bytes)", m.id, position + 1, number, size));
  return std::pair{std::move(*saved), stored->front()};
}

}  // namespace bm::mail
