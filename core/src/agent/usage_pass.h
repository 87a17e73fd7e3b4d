// The usage refresh pass: every engine account read at once, the result kept in memory,
// the expired sign-ins and the limit marks brought in line with it.
#pragma once
#include <filesystem>
#include <string_view>

#include "agent/usage_records.h"

namespace bm::agent {

// Runs one pass; false at once when another pass is running.
bool refresh_agent_sign_ins(const std::filesystem::path& data_folder, const SignInFilter& sign_in = std::nullopt);
UsageSnapshot read_all_usage(const std::filesystem::path& data_folder, const SignInFilter& sign_in, double now);
// The marks of the accounts and engines after a fresh snapshot.
void apply_usage_snapshot(const std::filesystem::path& data_folder, const UsageSnapshot& snapshot);
void clear_account_limit_marks(const std::filesystem::path& data_folder, std::string_view engine, std::string_view account,
                         double now);

// The kept reading says the engine is at its limit now: it has readings of this data
// folder and none of them shows usage left. No reading kept means no.
bool usage_reading_at_limit(const std::filesystem::path& data_folder, std::string_view engine, double now);

}  // namespace bm::agent
