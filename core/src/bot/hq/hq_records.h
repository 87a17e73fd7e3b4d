#pragma once
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bot/bot_record.h"
#include "bot/king_state.h"

namespace bm::bot {

// One HQ: a named group of projects with a purpose and a commander bot, `hqs/<id>.json`.
// The Zoderiz UD stands above every HQ and has no record: it holds every project that no
// HQ lists, and its commander is the bot `king`.
struct Hq {
  std::string id;  // decimal, assigned at creation, also the file's stem
  std::string name;
  std::string purpose;
  std::vector<std::string> projects;  // hub folder names, in the order they were added
  std::string commander;
  double created = 0;  // seconds since 2001
  bool operator==(const Hq&) const = default;
};

std::filesystem::path hq_file_path(const std::filesystem::path& data, std::string_view id);
std::filesystem::path bot_file_path(const std::filesystem::path& data, std::string_view name);

// The record as written: compact, keys in their order, unknown keys dropped.
std::string encode_hq(const Hq& hq);
[[nodiscard]] std::expected<Hq, std::string> parse_hq(std::string_view text);

// Every readable HQ record, oldest first (ties by id in byte order); dot-files, other
// names and unreadable files are skipped. Never fails.
std::vector<Hq> list_hqs(const std::filesystem::path& data);
// Two names with the same non-empty key are the same HQ: "Shop HQ", "shop 사령부", "shophq".
std::string hq_name_key(std::string_view lowercased);
// The HQ a query means by its id or its name, the earliest created first.
std::optional<Hq> find_hq(const std::filesystem::path& data, std::string_view query);
// The HQ that lists the project's hub folder name, compared exactly.
std::optional<Hq> hq_of_project(const std::filesystem::path& data, std::string_view key);
// The Zoderiz UD's commander: the stored king, else a built-in bot named "king".
Bot commander_bot(const std::filesystem::path& data);
// Writes the seen list sorted; failures are ignored.
void save_seen_projects(const std::filesystem::path& data, const std::set<std::string>& keys);
// The daily reign of every HQ commander tied to its HQ, over that HQ's projects.
void run_hq_reigns(const std::filesystem::path& data, bool force, const ReignCallbacks& callbacks, double now);
std::filesystem::path hq_reign_state_path(const std::filesystem::path& data, std::string_view id);

}  // namespace bm::bot
