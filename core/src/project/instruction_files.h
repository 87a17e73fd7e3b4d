#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace bm::project {

// The default AGENTS.md, CLAUDE.md and MEMORY.md texts of a language (after
// normalising; English for a language without its own texts).
struct InstructionTexts {
  std::string_view agents_md;
  std::string_view claude_md;
  std::string_view memory_md;
};
InstructionTexts instruction_texts(std::string_view language);

// Writes the default instruction files that the folder lacks, in the language, and
// never changes an existing one. An AGENTS.md with the project's own rules gets a
// CLAUDE.md that sends Claude Code to it. Gives the created names in the order
// AGENTS.md, CLAUDE.md, MEMORY.md.
std::vector<std::string> write_instruction_files(const std::filesystem::path& project_folder,
                                                 std::string_view language);

// The CLAUDE.md text for a project whose AGENTS.md holds its own rules.
std::string claude_md_bridge_text(std::string_view language);

// Whether the folder's AGENTS.md holds the project's own rules: readable, not blank and
// not naming claude.md in any letter case.
bool agents_md_is_bridged(const std::filesystem::path& project_folder);

// One sentence and a space telling the engine which instruction files to read when some
// are missing; empty when all three are there or the engine already reads its own.
std::string instruction_files_notice(const std::filesystem::path& project_folder, std::string_view engine);

}  // namespace bm::project
