#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/run_record.h"

namespace bm::workflow {

// What one bot step of a run asks for.
struct BotStepRequest {
  std::string bot;  // without leading "@"
  std::string request;
  bool wait = false;
};

// The first "bot" step at or after `index` (steps of other kinds passed over); `index`
// moves past it. None when no bot step is left.
std::optional<BotStepRequest> next_bot_step(const std::vector<StepResult>& steps, std::size_t& index);

// "{number}) {prefix}{request}" for a gathered bot step, the prefix "(@bot) " naming a
// later step's other bot; none for a step whose request is blank (its number stays used).
std::optional<std::string> numbered_request_line(const BotStepRequest& step, std::size_t number,
                                                 std::string_view first_bot);

}  // namespace bm::workflow
