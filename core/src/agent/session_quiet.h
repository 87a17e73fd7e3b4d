// What the timer's watchdogs read of an agent's terminal sessions to tell a session
// that sits quiet from one that works: which live session carries an agent label, when
// a session of it started, when its activity was last written and whether a command
// still runs under the agent.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent/engine.h"

namespace bm::agent {

// The live session (its terminal host runs) whose meta `author` is the label, and whose
// `hub` is that hub folder when one is given; the latest `lastActive` wins.
std::optional<std::string> live_session_for_label(const std::filesystem::path& data, std::string_view label,
                                                  const std::optional<std::filesystem::path>& hub = std::nullopt);
// A session of the label started (else was last active) less than `seconds` ago.
bool author_session_started_within(const std::filesystem::path& data, std::string_view label, double seconds,
                                   double now_2001);
// The session's ipc/activity file was changed less than `seconds` before `now` (Unix).
bool activity_written_within(const std::filesystem::path& session_folder, double now, double seconds);
// The agent under the session's terminal host has a command of its own running.
bool command_runs_in_session(const std::filesystem::path& session_folder);
// Another engine by the agent priority when this one is at its usage limit.
std::optional<Engine> handover_engine_for(std::string_view engine, const std::filesystem::path& data,
                                          std::string_view search_path);

}  // namespace bm::agent
