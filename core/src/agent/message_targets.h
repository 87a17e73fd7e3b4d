// The agent sessions of a project that a channel message can address from the window:
// sleeping ones (woken with it) and live ones (typed into), never shells.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::agent {

struct MessageTarget {
  std::string id;
  std::string name;  // the session's author, else its kind and the first four characters of its id
  bool asleep = false;
  std::optional<std::string> ticket;
  double last_active = 0;  // seconds since 2001
};

// Most recently active first, ties by id. `is_live` is asked about a session's socket.
std::vector<MessageTarget> list_message_targets(const std::filesystem::path& data,
                                                const std::filesystem::path& project_folder,
                                                const std::function<bool(const std::filesystem::path&)>& is_live);

// Who a message typed by the user reaches: in a direct channel ("@name", after one "#")
// the one session answering to that name (an awake one first); elsewhere every session
// the text mentions with "@" and its name, or "@" and its ticket not followed by an ASCII
// letter or digit.
std::vector<MessageTarget> addressed_targets(const std::vector<MessageTarget>& targets, std::string_view channel,
                                             std::string_view text);

bool is_direct_channel(std::string_view channel);

}  // namespace bm::agent
