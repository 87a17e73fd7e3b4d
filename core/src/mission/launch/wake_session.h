// Waking a sleeping agent session with a request as its first input, under the
// approval mode the user chose: the same for a channel message from the window and for
// one an agent posts through the companion.
#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace bm::mission {

// Nothing once the session runs with the request; else one sentence.
[[nodiscard]] std::expected<void, std::string> wake_session_with_request(const std::filesystem::path& data,
                                                                         const std::filesystem::path& zor,
                                                                         const std::string& id,
                                                                         std::string_view request);

}  // namespace bm::mission
