#pragma once
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "subcommands/subcommand.h"

namespace bm::mcp {

// The companion's one entry: the first argument names the subcommand; the result
// is the process exit status.
int zor_main(std::span<const std::string> args, const Io& io);

// The entry over a given table and sign-in launch, so tests can put recording
// handlers in the rows. zor_main is this with the program's own table.
int run_entry(std::span<const std::string> args, const Io& io, std::span<const Subcommand> table,
              Handler sign_in_launch);

// The arguments a row hands to its handler, or none when they do not fit the
// row's form (only the terminal host's command line can fail to fit).
std::optional<std::vector<std::string>> handed_arguments(const Subcommand& row, std::span<const std::string> args);

}  // namespace bm::mcp
