#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bot/ref_record.h"

namespace bm::bot {

// prd:<slug>: the PRD docs/prd/<slug>.md of the project folder, else of the work
// branch's worktree.
[[nodiscard]] std::expected<ResolvedRef, std::string> resolve_prd_ref(const std::filesystem::path& hub_folder,
                                                                      std::string_view value);
// run:<workflow>/<run>: the run's summary.
[[nodiscard]] std::expected<ResolvedRef, std::string> resolve_run_ref(const std::filesystem::path& data_folder,
                                                                      const std::filesystem::path& hub_folder,
                                                                      std::string_view value);
// url:<address>: handed over for the agent to open, never fetched here.
[[nodiscard]] std::expected<ResolvedRef, std::string> resolve_url_ref(std::string_view value);
// http(s), no user information, and a host that is neither local, private nor metadata.
bool is_public_web_address(std::string_view address);
// file:<path>: a text file inside the base folder (else the project folder), never a
// secret one and never one reached through ".." or a link leading out.
[[nodiscard]] std::expected<ResolvedRef, std::string> resolve_file_ref(
    const std::filesystem::path& hub_folder, std::string_view path, const std::optional<std::filesystem::path>& base);

struct MailRow {
  std::string from_name;
  std::string from_addr;
  std::string subject;
  std::string body;
};
// Mail `number` of mail.sqlite in the data folder, opened read-only.
[[nodiscard]] std::expected<MailRow, std::string> read_mail_row(const std::filesystem::path& data_folder,
                                                                std::int64_t number);

// A signed 64-bit decimal with an optional leading "+" or "-"; none otherwise.
std::optional<std::int64_t> parse_ref_number(std::string_view text);

// What a PRD name must be: not empty, at most 120 bytes, usable as a file name.
bool is_usable_prd_name(std::string_view name);

}  // namespace bm::bot
