#pragma once
#include <optional>
#include <span>
#include <string>

#include "agent/host.h"

namespace bm::mcp {

// "<socket> <cwd> <cols> <rows> -- <program> [args...]": the terminal host's
// command line as the desktop program starts it for every agent session.
using HostArgs = agent::HostArgs;

// None unless there are exactly four values before "--", the columns and rows
// are whole numbers from 0 to 65535 (a leading "+" allowed), and a program follows "--".
std::optional<HostArgs> parse_host_args(std::span<const std::string> args);

}  // namespace bm::mcp
