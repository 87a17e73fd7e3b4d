#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/hq/hq_records.h"

namespace bm::bot {

// The operations that write HQ records, each keeping the HQ's commander bot in step.
// No lock: every file is replaced whole by a rename and the later rename wins. A
// project query is a project's key, folder or name; one that names no single project
// is dropped from a list.

// Writes `hqs/<id>.json`, then the commander bot `bots/<commander>.json`.
[[nodiscard]] std::expected<void, std::string> save_hq(const std::filesystem::path& data, const Hq& hq);
[[nodiscard]] std::expected<Hq, std::string> create_hq(const std::filesystem::path& data, std::string_view name,
                                                       std::string_view purpose,
                                                       const std::vector<std::string>& projects);
[[nodiscard]] std::expected<Hq, std::string> change_hq(const std::filesystem::path& data, std::string_view query,
                                                       const std::optional<std::string>& name,
                                                       const std::optional<std::string>& purpose,
                                                       const std::vector<std::string>& add,
                                                       const std::vector<std::string>& remove);
// Takes the projects out of every other HQ first.
[[nodiscard]] std::expected<Hq, std::string> add_projects_to_hq(const std::filesystem::path& data, std::string_view id,
                                                                const std::vector<std::string>& projects);
// The target HQ after the move; none when the project went back under the Zoderiz UD.
[[nodiscard]] std::expected<std::optional<Hq>, std::string> move_project_to_hq(
    const std::filesystem::path& data, std::string_view project, const std::optional<std::string>& hq);
// The removed record; its projects are under the Zoderiz UD again.
[[nodiscard]] std::expected<Hq, std::string> disband_hq(const std::filesystem::path& data, std::string_view query);

// The role sentence of an HQ's commander.
std::string commander_role(const Hq& hq);

}  // namespace bm::bot
