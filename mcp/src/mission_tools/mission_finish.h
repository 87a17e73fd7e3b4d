#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/hub_tools.h"
#include "store/store_json.h"

namespace bm::mcp {

// The part of a commit line after a conventional type such as "fix(ui)!:".
std::string commit_subject(std::string_view line);
// The first line with a letter that is not English, or nothing.
std::optional<std::string> first_non_english_line(std::string_view text);

// The finish arguments as every step reads them.
struct FinishArgs {
  std::string summary;
  std::string commit;
  std::string body;
  std::string next;
  std::optional<std::int64_t> update;
  std::vector<std::int64_t> withdraw;
  std::string watch_note;
  std::optional<Json> watch;  // the record to store, when a watch was given and kept
  std::string watch_summary;
};

// Declares a mission done: refuses or holds what can be decided now, else records it.
ToolReply mission_finish(const HubCall& call, const Json& arguments, const ToolCallContext& context);

// The end of the road: a finished mission keeps the texts sent again (or goes back to
// the merge line when stuck); any other is recorded as finished for the desktop program.
ToolReply finished_mission_reply(const HubContext& project, Json mission, const FinishArgs& args,
                                 const ToolCallContext& context);
ToolReply record_finish(const HubContext& project, Json mission, const FinishArgs& args,
                        const ToolCallContext& context);
std::optional<std::string> stuck_reason_of_finished(const Json& mission);

}  // namespace bm::mcp
