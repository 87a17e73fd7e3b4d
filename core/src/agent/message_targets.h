#pragma once
#include <filesystem>
#include <functional>
#include <vector>

#include "hub/channel_send.h"

namespace bm::agent {

// Whether the host behind a session's socket still runs.
using SocketAlive = std::function<bool(const std::filesystem::path& socket)>;

// The project's agent sessions a channel message can address: not shells, every sleeping
// one and each live one, most recently active first (ties by id).
std::vector<hub::MessageTarget> list_message_targets(const std::filesystem::path& data,
                                                     const std::filesystem::path& project_folder,
                                                     const SocketAlive& alive);

}  // namespace bm::agent
