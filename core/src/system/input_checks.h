// Outside input turned into a trusted value or a refusal: the name of a project
// instruction file, a workflow run's token file and an e-mail address.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bm::system {

enum class InstructionFileKind { agents, claude };

// "AGENTS.md", "agents.md", "AGENTS", "agents" and the same for CLAUDE, blanks around
// allowed, case exact; anything else gets "Unsupported instruction file: {name}".
[[nodiscard]] std::expected<InstructionFileKind, std::string> instruction_file_kind(std::string_view name);

// The 64 hexadecimal characters of a regular file (white space around them allowed), as
// written; nothing for anything else. Compare it with a given token in constant time.
std::optional<std::string> read_run_token(const std::filesystem::path& file);

// The address lower-cased and trimmed: one "@" with something before it, a "." after
// it, and no white space anywhere; nothing otherwise.
std::optional<std::string> normalize_email(std::string_view text);

}  // namespace bm::system
