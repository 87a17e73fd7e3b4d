#pragma once

namespace bm::bot {

// Sets the hub's mention hook so that @mentions in notes (issue comments, calendar
// events, document comments, CRM notes) reach the named bots as their missions, or
// wake the workflow whose trigger bears the name. Each program calls it once at start.
void install_mention_router();

}  // namespace bm::bot
