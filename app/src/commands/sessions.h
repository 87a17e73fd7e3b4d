#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// sessions, start_session, sleep_session, wake_session, end_session, blank_screen,
// sleeping_sessions, sleeping_screen, past_conversations, resume_conversation, subagents,
// stop_subagents.
std::span<const shell::CommandRow> sessions_commands();

}  // namespace bm::app::commands
