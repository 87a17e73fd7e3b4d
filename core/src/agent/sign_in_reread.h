// After an account signs in again its usage is read at once, so its card and the sessions
// waiting on its limit see the new state without waiting for the next timer pass.
#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "agent/usage_records.h"

namespace bm::agent {

// Reads usage now, waiting (polling every 200 ms, up to `patience`) while another read
// runs, then applies what the cache holds for the data folder to the account; true when
// it was applied.
bool reread_after_sign_in(const std::filesystem::path& data_folder, std::string_view engine, std::string_view account,
                          std::chrono::milliseconds patience = std::chrono::seconds(30));
// Clears the account's limit marks and applies the snapshot, unless the snapshot could not
// read the account and holds no card of it.
bool apply_sign_in_read(const std::filesystem::path& data_folder, std::string_view engine, std::string_view account,
                        const UsageSnapshot& snapshot);
// The fallback order as owned texts, for a thread that outlives the caller's borrow.
std::vector<std::string> engine_priority_strings(const std::filesystem::path& data_folder);

}  // namespace bm::agent
