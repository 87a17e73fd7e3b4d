// Where failures shown to the user end up: expected answers are skipped, the rest are
// classified, repeats folded for ten minutes, logged, and counted with consent.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bm::reliability {

using MonotonicTime = std::chrono::steady_clock::time_point;

// The failure class when the failure was counted; nothing when skipped, folded as a
// repeat or not counted for want of consent.
std::optional<std::string> report_event(const std::filesystem::path& data, std::string_view command,
                                        std::string_view failure, MonotonicTime at);
std::optional<std::string> report_event_now(const std::filesystem::path& data, std::string_view command,
                                            std::string_view failure);

bool is_expected_outcome(std::string_view command, std::string_view failure);
std::string classify_failure(std::string_view failure);
// class + infix (".cmd." or ".src.") + the normalized source, at most 64 bytes.
std::optional<std::string> breakdown_name(std::string_view failure_class, std::string_view infix,
                                          std::string_view source);

// Tests only: empties the repeat table.
void clear_repeat_table();

}  // namespace bm::reliability
