// What a session start adds to an agent's command line: the conversation it runs on,
// and the ticket it is named by.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::agent {

// 1 to 128 bytes, no "..", a letter or digit first, then letters, digits, '-', '.', '_':
// an id that can never climb out of a folder or pass for an option.
bool is_conversation_id(std::string_view id);
// A version-4 style UUID in lower case.
std::string new_conversation_id();
// The engine's resume options for the conversation; a refused id changes nothing.
std::vector<std::string> append_resume_args(std::string_view engine, std::vector<std::string> args, bool prompt_is_last,
                                            std::string_view id, std::string_view cwd, bool resume);
// "--name <ticket>" for a Claude session working on an issue.
std::vector<std::string> add_session_name_flag(std::string_view engine, std::vector<std::string> args, bool has_request,
                                               const std::optional<std::string>& ticket);
// "<ticket prefix>-<issue>".
std::string issue_ticket(const std::filesystem::path& hub, std::int64_t issue);

}  // namespace bm::agent
