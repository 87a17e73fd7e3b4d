#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "system/json.h"

namespace bm::app {

// Smoke and measuring runs, their switches and whether notices may show. Nothing is
// cached: every answer reads the process arguments or the environment again, so it
// may be asked from any thread at any time.

// The process arguments, program name first, as text.
std::vector<std::string> program_args();
// Tests only: replaces the arguments after the program name that every question here
// reads, for the rest of the process.
void set_program_args(std::vector<std::string> args);

// "--smoke", "--smoke-lang" or "--smoke-restore" when that is the first argument after
// the program name; later arguments are never looked at.
std::optional<std::string> smoke_mode_arg();
// "full", "lang" or "restore" for the smoke argument.
std::optional<std::string> smoke_kind();
// What an earlier smoke run left in `smoke-left.json`; read only by a "restore" run.
std::optional<Json> smoke_left_record();
// True when any argument, the program name included, is exactly "--measure".
bool is_measuring();

// A switch is on when the variable is set to valid text that, trimmed, is neither
// empty nor "0".
bool env_switch_on(const char* name);
// The variable's value when it is set to valid text.
std::optional<std::string> env_text(const char* name);

// The words of BRINDLEMOR_MEASURE_DESK in a measuring run (a blank value gives an
// empty list, which still counts as set).
std::optional<std::vector<std::string>> measure_desk_list();
bool measure_full_screen();
// (long, seconds): BRINDLEMOR_MEASURE_LONG during a full-screen measuring run, at most 300.
std::pair<bool, std::uint64_t> measure_long_seconds();
// What a measuring run's desk terminal runs instead of a shell.
std::vector<std::string> measuring_terminal_program();
// Desktop notices show only in the user's own data folder, outside measuring runs,
// and unless BRINDLEMOR_NO_NOTICES is present.
bool notices_allowed();

}  // namespace bm::app
