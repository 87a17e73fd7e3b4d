#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/hq/hq_digests.h"
#include "bot/hq/hq_manage.h"
#include "bot/hq/hq_memory.h"
#include "bot/hq/hq_order.h"
#include "bot/hq/hq_records.h"

namespace bm::bot {

// Carries a decision out on the order: its kind, line and reply, a direct run's state,
// what was remembered or forgotten. Only the user changes HQs, memos and settings: an
// agent's order asking for such a change gets a refusal, and its direct run becomes a
// mission or a reply. Never fails; the caller saves the order.
void apply_hq_action(const std::filesystem::path& data, Order& order, const std::optional<HqAction>& action,
                     const std::vector<Hq>& hqs, const std::vector<ProjectDigest>& projects);

// Forgets every memo that matches the text (its number, or its words) and returns them.
std::vector<Memo> forget_matching_memos(const std::filesystem::path& data, std::string_view text);

// The display names of project keys joined by ", "; "-" for none.
std::string project_names_text(const std::filesystem::path& data, const std::vector<std::string>& keys);

}  // namespace bm::bot
