// The check-pass key that signs the verdicts the merge line keeps in files, and the
// signing of one marker line with it.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace bm::merge {

using CheckPassKey = std::array<unsigned char, 32>;

// One context word per kind of signed line, the same wherever that kind is signed or
// verified, so a line made for one kind never verifies as another.
inline constexpr std::string_view kCheckPassContext = "checkpass";
inline constexpr std::string_view kBaseVerdictContext = "baseverdict";
inline constexpr std::string_view kVisualPassContext = "visualpass";
inline constexpr std::string_view kFreePassContext = "freepass";
inline constexpr std::string_view kGradedHeadContext = "gradedhead";
inline constexpr std::string_view kSkipMergedCheckContext = "skipmerged";

std::array<unsigned char, 32> hmac_sha256(std::string_view key, std::string_view message);
std::string hex_lower(std::string_view bytes);
// 32 bytes when the trimmed text is exactly 64 hexadecimal digits (either case).
std::optional<CheckPassKey> parse_key_hex(std::string_view text);

// The key of the current data folder, read once per process and data folder; nothing
// when no key can be had (callers then keep nothing signed).
std::optional<CheckPassKey> load_check_pass_key();

// "<value> <64 lowercase hex of HMAC-SHA-256(key, context LF value)>".
std::string sign_marker_line(const CheckPassKey& key, std::string_view context, std::string_view value);

}  // namespace bm::merge
