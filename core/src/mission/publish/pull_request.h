// A mission's pull request through the GitHub command-line tool, and the ledger of
// pull requests the companion has shipped.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/mission_record.h"

namespace bm::mission {

// One entry of `shipped-prs.json`.
struct ShippedPr {
  std::string branch;
  std::string tip_sha;
  std::string pr_url;
  std::string base_branch;
  std::string work_branch;  // empty when absent
  std::int64_t created = 0;
  bool operator==(const ShippedPr&) const = default;
};

struct PullRequestText {
  std::string title;
  std::string body;
};

// The explicit path (trimmed) when it is a regular file, else the first candidate that
// is, else the first folder/name of the search path that is. No execute test.
std::optional<std::string> find_program(const std::optional<std::string>& explicit_path,
                                        const std::vector<std::string>& candidates, std::string_view search_path,
                                        const std::vector<std::string>& names);
std::optional<std::string> find_gh(const std::optional<std::string>& explicit_path);

// The commit text when it is in Latin letters, else the suggested title; the body is
// `prBody`, else the title.
PullRequestText pull_request_text(const hub::Mission& mission, std::string_view suggested_title);

// The address of the open pull request of branch into base: reused, or made.
[[nodiscard]] std::expected<std::string, std::string> open_pull_request(std::string_view branch, std::string_view base,
                                                          std::string_view title, std::string_view body,
                                                          const std::filesystem::path& folder);

// The entries of `shipped-prs.json` in the folder; empty when missing, unreadable or
// malformed (the last two logged).
std::vector<ShippedPr> read_shipped_prs(const std::filesystem::path& folder);

}  // namespace bm::mission
