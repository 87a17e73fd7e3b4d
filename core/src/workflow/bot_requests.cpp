/*
 * Turns the bot steps of a run into requests, one at a time through an index the caller keeps, and
 * formats them as numbered lines.
 */
#include "workflow/bot_requests.h"

#include <fmt/format.h>
#include <optional>

#include "system/text.h"

namespace bm::workflow {

std::optional<BotStepRequest> next_bot_step(const std::vector<StepResult>& steps, std::size_t& index) {
  while (index < steps.size()) {
    // The index moves before the kind is checked, so the next call resumes after the returned
    // step.
    const Step& step = steps[index++].step;
    if (step.kind != "bot") continue;
    std::string_view name = step.bot ? std::string_view(*step.bot) : std::string_view();
    while (!name.empty() && name.front() == '@') name.remove_prefix(1);
    return BotStepRequest{std::string(name), step.prompt.value_or(""), step.wait == true};
  }
  return std::nullopt;
}

std::optional<std::string> numbered_request_line(const BotStepRequest& step, std::size_t number,
                                                 std::string_view first_bot) {
  const std::string_view request = system::trim(step.request);
  if (request.empty()) return std::nullopt;
  // Step 1 never gets the prefix. With first bot "Rex", a second step for "rex" gets none, while
  // "kim" gives "2) (@kim) ...".
  const bool other_bot =
      number > 1 && !step.bot.empty() && system::to_lower_ascii(step.bot) != system::to_lower_ascii(first_bot);
  return fmt::format("{}) {}{}", number, other_bot ? fmt::format("(@{}) ", step.bot) : std::string(), request);
}

}  // namespace bm::workflow
