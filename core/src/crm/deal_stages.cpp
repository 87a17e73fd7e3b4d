/*
 * Turns typed stage words into the six stages and sums deals into one row per stage, with rows and
 * weights in the order of `kDealStages`.
 */
#include "crm/deal_stages.h"

#include <algorithm>
#include <utility>

#include "system/text.h"

namespace bm::crm {

std::expected<std::string, std::string> parse_deal_stage(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> kForms[] = {
      {"lead", "lead"},
      {"new", "lead"},
      {"prospect", "lead"},
      {"qualified", "qualified"},
      {"qualify", "qualified"},
      {"qualification", "qualified"},
      {"proposal", "proposal"},
      {"quote", "proposal"},
      {"proposal/price quote", "proposal"},
      {"negotiation", "negotiation"},
      {"negotiate", "negotiation"},
      {"review", "negotiation"},
      {"negotiation/review", "negotiation"},
      {"won", "won"},
      {"closed won", "won"},
      {"closed-won", "won"},
      {"closed_won", "won"},
      {"lost", "lost"},
      {"closed lost", "lost"},
      {"closed-lost", "lost"},
      {"closed_lost", "lost"},
  };
  std::string lower = system::to_lower(system::trim(text));
  // The whole text must match: " Closed Won " becomes "closed won" and gives "won", but two spaces
  // between the words match nothing.
  for (const auto& [form, stage] : kForms)
    if (lower == form) return std::string(stage);
  return std::unexpected(std::string("stage is one of lead, qualified, proposal, negotiation, won, lost."));
}

std::vector<PipelineStage> deal_pipeline(const std::vector<Deal>& deals) {
  // Indexed like `kDealStages`, so a reordered stage list needs these reordered with it.
  static constexpr double kWeights[] = {0.1, 0.25, 0.5, 0.75, 1.0, 0.0};
  std::vector<PipelineStage> out;
  for (std::string_view stage : kDealStages) out.push_back({std::string(stage)});
  for (const Deal& deal : deals) {
    auto at = std::ranges::find(kDealStages, deal.stage);
    // An unknown stage falls to index 0, the "lead" row, so no deal is left out of the counts.
    std::size_t i = at == kDealStages.end() ? 0 : static_cast<std::size_t>(at - kDealStages.begin());
    ++out[i].count;
    out[i].amount += deal.amount;
  }
  // Weighted after all sums are done: two proposals of 100 and 300 give amount 400 and weighted
  // 200.
  for (std::size_t i = 0; i < out.size(); ++i) out[i].weighted = out[i].amount * kWeights[i];
  return out;
}

}  // namespace bm::crm
