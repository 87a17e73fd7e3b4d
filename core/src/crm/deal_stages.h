// The six stage words of a deal, the forms people write them in, and the pipeline the
// board and the phone show: counts, amounts and the forecast weighted by stage.
#pragma once
#include <array>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "crm/crm_records.h"

namespace bm::crm {

inline constexpr std::array<std::string_view, 6> kDealStages = {"lead",        "qualified", "proposal",
                                                                "negotiation", "won",       "lost"};

// One of the six words for a stage as typed ("Closed-Won" gives "won"), or the sentence
// that lists them.
[[nodiscard]] std::expected<std::string, std::string> parse_deal_stage(std::string_view text);

struct PipelineStage {
  std::string stage;
  std::size_t count = 0;
  double amount = 0;
  double weighted = 0;
};

// The six stages in order; a deal whose stage is none of the six words counts as "lead".
std::vector<PipelineStage> deal_pipeline(const std::vector<Deal>& deals);

}  // namespace bm::crm
