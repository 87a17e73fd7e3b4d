// The marked block in a project's AGENTS.md and CLAUDE.md that points agent tools at
// its PRDs. Only the block is edited; the user's text around it is kept as it is.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/input_checks.h"

namespace bm::mission {

inline constexpr std::string_view kPrdBlockStart = "<!-- brindlemor:prd:start -->";
inline constexpr std::string_view kPrdBlockEnd = "<!-- brindlemor:prd:end -->";

using InstructionFile = system::InstructionFileKind;
std::string_view instruction_file_name(InstructionFile file);

struct PrdReference {
  std::string path;
  std::string title;
};

struct RulesFileParts {
  std::string before;
  std::vector<PrdReference> references;
  std::string after;
  bool has_block = false;
};

// The file's text; empty when its path is refused, it is no regular file or not UTF-8.
std::string read_rules_file(const std::filesystem::path& folder, InstructionFile file);
// Whether the text names the path as a whole token.
bool mentions_path(std::string_view text, std::string_view path);
bool rules_file_references(const std::filesystem::path& folder, InstructionFile file, std::string_view path);
RulesFileParts parse_reference_block(std::string_view text);
std::string render_reference_block(std::string_view language, const std::vector<PrdReference>& references);
std::string compose_rules_text(std::string_view before, const std::optional<std::string>& block, std::string_view after);
// Adds (or retitles) or removes one PRD's reference in one instruction file.
[[nodiscard]] std::expected<void, std::string> update_rules_file_reference(const std::filesystem::path& folder,
                                                                         InstructionFile file, std::string_view path,
                                                                         std::string_view title, bool add,
                                                                         std::string_view language);

}  // namespace bm::mission
