#pragma once
#include <string>
#include <vector>

#include "bot/watch_record.h"

namespace bm::bot {

// The sources a watch covers, in the order lists show them: those it names, or the
// five every bot watches by default when it names none, with "probe", "web" and "refs"
// added for a watch that has a probe, addresses or refs.
std::vector<std::string> watch_source_names(const BotWatch& watch);

}  // namespace bm::bot
