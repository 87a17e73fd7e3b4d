#pragma once
#include <optional>
#include <string>
#include <vector>

namespace bm::app {

// The desktop program's run modes, decided from its own arguments at start.
void set_program_args(std::vector<std::string> args);
// "--smoke", "--smoke-lang" or "--smoke-restore" when that is the first argument.
std::optional<std::string> smoke_mode_arg();
// True when "--measure" is among the arguments.
bool is_measuring();

}  // namespace bm::app
