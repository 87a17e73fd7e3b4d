/*
 * Turns the follow-up file beside a workflow's runs into a RunFollowUp, going from path to text to
 * parsed JSON to checked fields.
 */
#include "workflow/trigger_follow_up.h"

#include "system/json.h"
#include "system/posix.h"
#include "workflow/run_record.h"

namespace bm::workflow {

std::filesystem::path follow_up_path(const std::filesystem::path& workflows_dir, std::int64_t workflow) {
  return runs_dir(workflows_dir, workflow) / "follow-up.json";
}

std::optional<RunFollowUp> read_follow_up(const std::filesystem::path& workflows_dir, std::int64_t workflow) {
  auto text = system::posix::read_file(follow_up_path(workflows_dir, workflow));
  if (!text) return std::nullopt;
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto bot = parsed->find("bot");
  // The bot is the one field that must be there: {"bot":"a","lines":["x",3]} gives bot a with the
  // single line x, while the same lines without a bot give nothing.
  if (bot == parsed->end() || !bot->is_string()) return std::nullopt;
  RunFollowUp follow_up{bot->get<std::string>(), {}};
  if (auto lines = parsed->find("lines"); lines != parsed->end() && lines->is_array())
    for (const auto& line : *lines)
      if (line.is_string()) follow_up.lines.push_back(line.get<std::string>());
  return follow_up;
}

}  // namespace bm::workflow
