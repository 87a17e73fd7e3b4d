#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bm::mission {

// The key that signs the records agents must not forge (graded commits, passed checks,
// a skipped merged-tree check). Both programs sign and verify with the same key and the
// same context words.
using CheckPassKey = std::array<std::uint8_t, 32>;

// One context word per kind of signed record; a marker made for one never verifies as
// another.
namespace marker_context {
inline constexpr std::string_view graded_head = "brindlemor-graded-head";
inline constexpr std::string_view skip_merged_check = "brindlemor-skip-merged-check";
inline constexpr std::string_view check_passes = "brindlemor-check-passes";
inline constexpr std::string_view base_checks = "brindlemor-base-checks";
inline constexpr std::string_view visual_passes = "brindlemor-visual-passes";
inline constexpr std::string_view free_mark = "brindlemor-free-mark";
}  // namespace marker_context

// The credential-store service under which the key is kept.
inline constexpr std::string_view kCheckKeyService = "dev.brindlemor.check-key";

// 64 lower-case hexadecimal characters of HMAC-SHA256 over context, LF, value.
std::string marker_digest(const CheckPassKey& key, std::string_view context, std::string_view value);
// The value, a blank and its digest.
std::string sign_marker(const CheckPassKey& key, std::string_view context, std::string_view value);

// The key, fetched once per process and data folder: from the credential store for the
// default data folder, else from the data folder's key file; failing both, one held in
// this process only. None when no random bytes could be had.
std::optional<CheckPassKey> load_check_pass_key();

// The hexadecimal form and its reading back (white space around it ignored).
std::string check_pass_key_hex(const CheckPassKey& key);
std::optional<CheckPassKey> parse_check_pass_key(std::string_view text);
// 32 bytes from the system's random source.
std::optional<CheckPassKey> random_check_pass_key();

// Forgets the keys fetched so far.
void reset_check_pass_key_cache_for_testing();

}  // namespace bm::mission
