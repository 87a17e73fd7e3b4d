// The attached files of one cached mail: fetched from its server (the cache keeps only
// their names and sizes), picked by name or number, and written without replacing a file.
#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mail/store.h"

namespace bm::mail {

struct FetchedFile {
  std::string name;
  std::string content_type;
  std::string bytes;
};

// In the order of the mail's MIME structure; no server is asked when the mail lists none.
[[nodiscard]] std::expected<std::vector<FetchedFile>, std::string> fetch_message_attachments(
    const std::filesystem::path& data, const MailMessage& message);
// All files for an empty name; else the first whose name matches in any letter case, else
// the N-th (from 1) for a whole number N.
[[nodiscard]] std::expected<std::vector<FetchedFile>, std::string> pick_attachments(std::vector<FetchedFile> files,
                                                                                    std::string_view name);
// Every file is created exclusively: in a folder a clash takes "name 2.ext", "name 3.ext",
// ...; a file target that exists is refused. The paths written, in the files' order.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, std::string> save_attachment_files(
    const std::vector<FetchedFile>& files, const std::filesystem::path& target, bool target_is_folder);

// A name safe to create in a folder: its last path component without the characters file
// systems and shells trip on, trailing blanks and dots trimmed; "attachment" when none is left.
std::string attachment_file_name(std::string_view name);

}  // namespace bm::mail
