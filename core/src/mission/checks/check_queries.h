// Small read-only questions around a mission's checks: how long a check is expected to
// take, which files changed between commits, star patterns, infrastructure-only
// failures and the requirement items and documents a mission covers.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "hub/mission_record.h"

namespace bm::mission {

std::uint64_t expected_check_ms(const hub::Criterion& criterion);
std::string first_word(std::string_view text);
// `git diff --name-only from..to`; empty for an empty side, equal commits or a failure.
std::vector<std::string> changed_files_between(const std::filesystem::path& folder, std::string_view from,
                                               std::string_view to);
// `*` matches any run of characters, slashes included; it is the only wildcard.
bool star_pattern_match(std::string_view pattern, std::string_view text);
bool only_infra_failures(const hub::Mission& mission);
std::vector<std::string> mission_prd_items(const hub::Mission& mission);
// The document names linked as "[[name]]" or "[[name|label]]": trimmed, one ".md" off,
// each once in order; an unclosed link ends the search.
std::vector<std::string> prd_links_in_text(std::string_view text);
// The mission's `prdDocs` when it lists a name, else the documents its goal links.
std::vector<std::string> mission_prd_docs(const hub::Mission& mission);

}  // namespace bm::mission
