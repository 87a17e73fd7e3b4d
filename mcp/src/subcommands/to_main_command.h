#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "subcommands/subcommand.h"

namespace bm::mcp {

// `brindlemor-to-main [--clashes | --sync | --pending] [--hand-off] [remote]`: runs the
// work-branch-to-main tool with /bin/sh, one run per working folder at a time; the
// tool's exit status, 1 when it cannot be written or started or ends by a signal, 0
// for a --sync run that duplicates one already running.
int to_main_command(const Invocation& call);

// SipHash-1-3 with zero keys over the list's length (8 bytes, little-endian) and each
// text followed by 0xFF, as 16 lowercase hexadecimal digits: the name of a lock file.
std::string lock_key_of_texts(std::span<const std::string> texts);

// Opens the lock file read-write, creating it with mode 0666; -1 when it cannot.
int open_lock_file(const std::filesystem::path& folder, std::string_view name);

// The copy of the tool built into the program, byte for byte the shipped file.
std::string_view built_in_to_main_tool();

}  // namespace bm::mcp
