// What a `session:<id>` reference hands a bot: the session's record described in one
// sentence, or the past conversation of that id when the session folder is gone. Ids
// that are not plain names and sessions of other projects are refused.
#pragma once
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::agent {

// The three texts a reference resolves to (the bot's reference frame quotes them).
struct ResolvedRef {
  std::string label;
  std::string title;
  std::string text;
};

// 1 to 128 bytes of ASCII letters, digits, "-", "_" and ".", not beginning with ".".
bool is_plain_session_id(std::string_view id);
// The path as comparable text: no `\\?\` prefix, slashes only, no trailing slash, and
// lowercased when it begins with a drive letter.
std::string path_key(const std::filesystem::path& path);
bool same_path_text(const std::filesystem::path& a, const std::filesystem::path& b);

// The session of the project's hub with this id (already trimmed), or one sentence.
[[nodiscard]] std::expected<ResolvedRef, std::string> resolve_session_ref(const std::filesystem::path& hub,
                                                                          const std::filesystem::path& data,
                                                                          std::string_view id);

// The ids, in their order, whose session folder is gone; each is looked at only when
// the caller asks for the next one.
class MissingSessions {
 public:
  MissingSessions(std::filesystem::path data, std::vector<std::string> ids);
  std::optional<std::string> next();

 private:
  std::filesystem::path m_data;
  std::vector<std::string> m_ids;
  std::size_t m_at = 0;
};
MissingSessions missing_sessions(const std::filesystem::path& data, std::vector<std::string> ids);

}  // namespace bm::agent
