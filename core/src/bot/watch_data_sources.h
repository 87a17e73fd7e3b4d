#pragma once
#include <filesystem>
#include <optional>

#include "bot/watch_snapshot.h"
#include "bot/watch_state.h"

namespace bm::bot {

// The newest 50 inbox messages of the data folder's mail database, oldest first; an empty
// list and no newest id when it cannot be read.
void read_mail_source(const std::filesystem::path& data, SourceSnapshot& snapshot);

// Why a deal in an open stage stalled, as of `now` (seconds since 2001): its close day
// passed, or a week or more went by without a change; nothing otherwise.
std::optional<std::string> deal_stall_note(const crm::Deal& deal, const crm::CrmStore& store, double now);

// The deals and the coming calendar events as of `now`, from the stores the state holds.
void derive_crm_source(const ProjectWatchState& state, SourceSnapshot& snapshot, double now);
void derive_calendar_source(const ProjectWatchState& state, SourceSnapshot& snapshot, double now);

// A file's modification time in seconds since 1970, 0.0 when it cannot be told.
double file_stamp_seconds(const std::filesystem::path& path);

}  // namespace bm::bot
