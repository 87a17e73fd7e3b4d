#pragma once
#include <string>

namespace bm::app {

// A one-line JSON summary of what the data folder holds: per project hub its issues by
// board state, channel messages, documents, missions, workflows and bots, then the
// calendar's event count. Never fails: a store that cannot be read counts nothing.
// Takes no lock and starts no thread of its own.
std::string self_check();

}  // namespace bm::app
