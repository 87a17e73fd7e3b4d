#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/inbox.h"

namespace bm::mission {

// What an agent tool's hook answers with when messages waited: for "Stop" the turn end
// is blocked with the messages as the reason; other events add them to the context.
std::optional<std::string> inbox_hook_output(std::string_view event, const std::vector<agent::InboxMessage>& messages);

// One run of the companion's inbox hook: the hook input an agent tool wrote and the
// session folder. Each waiting message is delivered once; a Stop with nothing waiting
// asks the session's goal-loop mission whether the turn may end.
std::optional<std::string> run_inbox_hook(std::string_view input, const std::filesystem::path& session_folder);

}  // namespace bm::mission
