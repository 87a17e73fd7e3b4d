/*
 * Keeps the small plain files next to the sealed vault: the list of names, a revision counter and
 * an on/off switch. Readers fall back to a default when a file is missing or malformed, and the
 * vault's own writers only log a failed write, so trouble here does not stop a vault change.
 */
#include "vault/side_files.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <limits>

#include "system/atomic_file.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::vault {

namespace fs = std::filesystem;

void write_vault_names(const fs::path& folder, const std::vector<VaultItem>& items) {
  Json names = Json::array();
  for (const VaultItem& item : items) {
    Json entry = Json::object();
    entry["name"] = item.name;
    entry["kind"] = item.kind;
    if (!item.fileName.empty()) entry["file"] = item.fileName;
    // A missing projects key stands for all projects, an empty array for none.
    if (item.projects) entry["projects"] = *item.projects;
    names.push_back(std::move(entry));
  }
  if (auto written = system::write_file_atomic(folder / "vault-names.json", system::json_text(names)); !written)
    system::log_line("vault", fmt::format("could not write vault-names.json: {}", written.error().text()));
}

std::string read_vault_env_rev(const fs::path& folder) {
  auto text = system::posix::read_file(folder / "vault-env.rev");
  if (!text) return "0";
  std::string_view trimmed = system::trim(*text);
  if (trimmed.empty()) return "0";
  for (char c : trimmed)
    if (c < '0' || c > '9') return "0";
  return std::string(trimmed);
}

std::string bump_vault_env_rev(const fs::path& folder) {
  std::string current = read_vault_env_rev(folder);
  std::uint64_t candidate = 1;
  // An unreadable file counts as 0, so the candidate is 1. At the largest value the number stays
  // put, since adding 1 would wrap to 0.
  if (auto number = system::parse_plus_unsigned<std::uint64_t>(current))
    candidate = *number == std::numeric_limits<std::uint64_t>::max() ? *number : *number + 1;
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() > 0) {
    auto ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
    // With 41 stored, the clock's milliseconds win; a second bump in the same millisecond gets the
    // stored value plus 1, so the number still grows.
    candidate = std::max(candidate, ms);
  }
  std::string next = std::to_string(candidate);
  if (auto written = system::write_file_atomic(folder / "vault-env.rev", next + "\n"); !written)
    system::log_line("vault", fmt::format("could not write vault-env.rev: {}", written.error().text()));
  return next;
}

bool auto_sign_in() {
  auto text = system::posix::read_file(system::data_dir() / "auto-sign-in");
  // Only the word off turns it off; a missing or unreadable file means on.
  return !(text && system::trim(*text) == "off");
}

std::expected<void, std::string> set_auto_sign_in(bool on) {
  if (auto written = system::write_file_atomic(system::data_dir() / "auto-sign-in", on ? "on" : "off"); !written)
    return std::unexpected(written.error().text());
  return {};
}

}  // namespace bm::vault
