// Where agents may save a mail's attached files and what they may attach to a mail they
// send: the data folder's mail-files folder and the project they work on, never a hidden
// file such as .git, and for sending never a file whose name says it holds secrets.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::mail {

struct AttachmentTarget {
  std::filesystem::path path;
  bool is_folder = false;
};

// An empty path is the mail's own folder in mail-files; number is 0 when sending.
[[nodiscard]] std::expected<AttachmentTarget, std::string> resolve_attachment_path(
    const std::filesystem::path& data, std::string_view path, std::int64_t number,
    const std::optional<std::filesystem::path>& working_folder,
    const std::optional<std::filesystem::path>& project_folder);
// The resolved path of a file that may go out with a mail.
[[nodiscard]] std::expected<std::filesystem::path, std::string> check_send_attachment(
    const std::filesystem::path& data, std::string_view path,
    const std::optional<std::filesystem::path>& working_folder,
    const std::optional<std::filesystem::path>& project_folder);

// The folder when it may serve as a project root: absolute, not the file-system root, not
// the home folder, neither inside the data folder nor holding it.
std::optional<std::filesystem::path> project_root_candidate(const std::optional<std::filesystem::path>& folder,
                                                            const std::optional<std::filesystem::path>& home,
                                                            const std::filesystem::path& data);
// Normalized, with the symbolic links of its longest existing part resolved.
std::filesystem::path resolve_path_lenient(const std::filesystem::path& path);
// "." dropped and each ".." taking the component before it, on the text alone.
std::filesystem::path normalize_path_lexically(const std::filesystem::path& path);
// The components of path below base (none when equal), or nothing when it is not below.
std::optional<std::vector<std::string>> path_components_under(const std::filesystem::path& path,
                                                              const std::filesystem::path& base);

}  // namespace bm::mail
