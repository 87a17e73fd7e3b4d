// The working rules every agent tool gets: the rules document, its copy in the data
// folder, and a marked block of it in the global rule files of the tools that read one.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace bm::agent {

inline constexpr std::string_view kRulesBegin =
    "<!-- brindlemor:begin (written by Brindlemor; edits inside are replaced) -->";
inline constexpr std::string_view kRulesEnd = "<!-- brindlemor:end -->";

// The rules text and which tools' global rule files hold it; a tool whose flag is
// false gets the text in its first message or on its command line.
struct RulesDelivery {
  std::string text;
  bool codex = false;
  bool antigravity = false;
  bool tav = false;
};

// Where the rules go. Only the data copy is always there: the global files belong to
// the default data folder, and tav's can be switched off.
struct RulesTargets {
  std::filesystem::path data_copy;
  std::optional<std::filesystem::path> codex_folder;
  std::optional<std::filesystem::path> antigravity_folder;
  std::optional<std::filesystem::path> tav_folder;
  std::optional<std::filesystem::path> tav_global_file;
};
RulesTargets agent_rules_targets(const std::filesystem::path& data);

struct Written {};
struct Unchanged {};
struct WriteFailed {
  std::string error;
};
using WriteOutcome = std::variant<Written, Unchanged, WriteFailed>;

// The rules document with the user's tailoring.
std::string render_agent_rules(const std::filesystem::path& data);
// Writes the data copy and the global rule files; failures are logged and leave flags false.
RulesDelivery deliver_agent_rules(const std::filesystem::path& data);
// The request alone without rules; the rules and a "Ready." ask without a request;
// else the request, a blank line and the rules.
std::string ready_prompt(std::string_view request, std::string_view rules);
// The rule file's text with the one marked block replaced, or the block appended.
std::string merge_rules_block(std::string_view existing, std::string_view rules);
// Leaves a file whose content is already `bytes` untouched.
WriteOutcome write_if_changed(const std::filesystem::path& path, std::string_view bytes);
// At most 1 MiB of a regular file reached without a symbolic link.
[[nodiscard]] std::expected<std::string, std::string> read_capped_file(const std::filesystem::path& path);
[[nodiscard]] std::expected<void, std::string> refuse_symlink_in_path(const std::filesystem::path& path);

}  // namespace bm::agent
