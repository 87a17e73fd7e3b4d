// Actions on one cached mail: a new issue made from it, and its attached files kept in
// the data folder's mail-files folder for opening, previewing, saving and attaching to
// an existing issue.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "hub/issue_record.h"
#include "mail/attachments.h"
#include "mail/store.h"

namespace bm::mail {

struct IssueFromMail {
  hub::Issue issue;
  std::optional<std::string> files_warning;
};

[[nodiscard]] std::expected<IssueFromMail, std::string> make_issue_from_mail(const std::filesystem::path& data,
                                                                             const std::filesystem::path& hub,
                                                                             std::int64_t id, std::string_view author);
// The subject without its stacked reply and forward prefixes; never empty.
std::string issue_title_from_subject(const MailMessage& m);
std::string issue_body_from_mail(const MailMessage& m);
// "Name <address>", or the address alone when the name is blank or the address itself.
std::string mail_sender_line(const MailMessage& m);
// Sets the issue's `attachments` to the paths and saves it; nothing is written for none.
[[nodiscard]] std::expected<hub::Issue, std::string> record_issue_attachments(
    const std::filesystem::path& hub, hub::Issue issue, const std::vector<std::filesystem::path>& paths);

std::filesystem::path kept_attachment_path(const std::filesystem::path& data, std::int64_t id, std::size_t position,
                                           std::string_view name);
std::optional<std::filesystem::path> kept_attachment_copy(const std::filesystem::path& data, const MailMessage& m,
                                                          std::size_t position);
// A local copy of the attached file: the kept one, else fetched from the server and kept.
[[nodiscard]] std::expected<std::filesystem::path, std::string> open_mail_attachment(const std::filesystem::path& data,
                                                                                     const MailMessage& m,
                                                                                     std::size_t position);
[[nodiscard]] std::expected<std::filesystem::path, std::string> write_kept_attachment(const std::filesystem::path& data,
                                                                                      std::int64_t id,
                                                                                      std::size_t position,
                                                                                      const FetchedFile& file);

std::optional<std::string> attachment_preview_kind(std::string_view name);  // "image" or "pdf"
bool is_previewable_image(std::string_view bytes);
inline constexpr std::uint64_t kMaxPreviewBytes = 41943040;
struct AttachmentPreview {
  std::string bytes;
  std::string kind;
};
[[nodiscard]] std::expected<AttachmentPreview, std::string> preview_mail_attachment(const std::filesystem::path& data,
                                                                                    const MailMessage& m,
                                                                                    std::size_t position);
[[nodiscard]] std::expected<std::filesystem::path, std::string> save_mail_attachment_as(
    const std::filesystem::path& data, const MailMessage& m, std::size_t position, const std::filesystem::path& target);
[[nodiscard]] std::expected<std::pair<hub::Issue, std::filesystem::path>, std::string> attach_mail_file_to_issue(
    const std::filesystem::path& data, const std::filesystem::path& hub, const MailMessage& m, std::size_t position,
    std::int64_t number);

}  // namespace bm::mail
