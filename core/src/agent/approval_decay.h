// Approval rules that grow from the user's repeated, unchanged approvals of the same
// action and decay at the first answer that is not "yes". Kept in the data folder's
// `approvals.json`; every read-change-write holds `.approvals.lock` there.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/risk_classifier.h"
#include "agent/screen_question.h"

namespace bm::agent {

struct ApprovalsFile {
  std::optional<std::uint32_t> threshold;  // absent: 3; never set by the program
  std::vector<std::pair<std::string, std::uint32_t>> streaks;  // oldest first, at most 200
  std::vector<std::string> rules;                              // oldest first, at most 100
  bool operator==(const ApprovalsFile&) const = default;
};

// "run: npm test", "run: ls" for a command, "ask: <normalised words>" for any other
// yes/no question; none for questions that are not yes/no picks by key, and for trust.
std::optional<std::string> approval_key(const ScreenQuestion& question);
// The key of the shortest option label beginning with the word "yes", ties to the lowest.
std::optional<std::uint8_t> yes_choice(const ScreenQuestion& question);

// The option to press for "yes" when a rule covers the question and it is not risky.
std::optional<std::uint8_t> auto_approve_choice(const std::filesystem::path& folder, const ScreenQuestion& question);
// Counts the user's answer; true when it promoted the question's key to a rule.
[[nodiscard]] std::expected<bool, std::string> record_approval_answer(const std::filesystem::path& folder,
                                                                      const ScreenQuestion& question,
                                                                      AnswerClass answer);
// The rules, newest first.
std::vector<std::string> list_approval_rules(const std::filesystem::path& folder);
// Removes the key's rule; false when it was none.
[[nodiscard]] std::expected<bool, std::string> revoke_rule(const std::filesystem::path& folder, std::string_view key);

// A missing, unreadable or damaged file reads as the empty record.
ApprovalsFile load_approvals(const std::filesystem::path& folder);
[[nodiscard]] std::expected<void, std::string> save_approvals(const std::filesystem::path& folder,
                                                              const ApprovalsFile& file);
// The file's compact form.
std::string encode_approvals(const ApprovalsFile& file);

}  // namespace bm::agent
