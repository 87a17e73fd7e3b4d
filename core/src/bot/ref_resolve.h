#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bot/ref_record.h"

namespace bm::bot {

// The ref handed to a bot or a workflow step, read through one grammar and dispatch
// order into "Referenced {label}: {title}" and the body framed as quoted data; or one
// sentence saying why it cannot be. `work_folder` is the folder of the run that asked
// (for file: and git:diff), none for workflow bot steps.
[[nodiscard]] std::expected<std::string, std::string> resolve_ref(
    const std::filesystem::path& hub_folder, const std::filesystem::path& data_folder, std::string_view ref,
    const std::optional<std::filesystem::path>& work_folder = std::nullopt);

// The kind a ref resolves to before it is framed.
[[nodiscard]] std::expected<ResolvedRef, std::string> resolve_ref_record(
    const std::filesystem::path& hub_folder, const std::filesystem::path& data_folder, std::string_view ref,
    const std::optional<std::filesystem::path>& work_folder = std::nullopt);

// The framed excerpt of a resolved ref: title cut to 120 and body to 400 characters,
// each on one line, every ">>>" split.
std::string frame_ref(const ResolvedRef& resolved);

}  // namespace bm::bot
