#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::hub {

// One message of a channel's log (`channels/<name>.jsonl`, one JSON line each). Its id
// is the byte offset just past its line feed: unique in the channel, never changing.
struct ChannelMessage {
  std::string author;                       // "a"
  std::string text;                         // "t"
  double secs = 0;                          // "d", seconds since the Unix epoch
  std::int64_t time = 0;                    // "d" in milliseconds
  bool notice = false;                      // "n"
  std::optional<std::uint64_t> reply_to;    // "r"
  std::optional<std::vector<std::string>> choices;  // "c"
  bool v = false;                           // "v", read only
  bool withdraws = false;                   // "w"
  std::optional<std::string> reason;        // "y"
  std::uint64_t id = 0;
};

// One line without its line feed; none (logged under "hub") for a line that is not a
// message. `log_file` only names the log in that line.
std::optional<ChannelMessage> parse_channel_line(const std::filesystem::path& hub,
                                                 const std::filesystem::path& log_file, std::string_view line,
                                                 std::uint64_t id);

enum class ChannelRead { after, newest };

// At most `limit` messages in file order: those after `offset`, or the newest. A log
// that cannot be read gives none; logs are read in windows, never whole.
std::vector<ChannelMessage> load_channel_messages(const std::filesystem::path& hub, std::string_view channel,
                                                  ChannelRead mode, std::uint64_t offset, std::size_t limit);

// The last message whose line ends at or before `position`, read backwards in windows
// of 1, 4, 16 ... KiB; none when there is none.
std::optional<ChannelMessage> read_message_at(const std::filesystem::path& hub, std::string_view channel,
                                              std::uint64_t position);
// The message whose id is exactly `id`, or none.
std::optional<ChannelMessage> find_channel_message(const std::filesystem::path& hub, std::string_view channel,
                                                   std::uint64_t id);

// The messages holding every word of the query (in their text or author, any case),
// newest first, at most `limit`; read back from the end in blocks. `bytes_read` gets
// how much was read.
std::vector<ChannelMessage> search_channel(const std::filesystem::path& hub, std::string_view channel,
                                           std::string_view query, std::size_t limit,
                                           std::uint64_t* bytes_read = nullptr);

// The answer buttons of a message about to be posted, trimmed; or the sentence that
// refuses them.
[[nodiscard]] std::expected<std::optional<std::vector<std::string>>, std::string> channel_choices_checked(
    const std::optional<std::vector<std::string>>& choices);

// The channel's name without the one leading "#" the window may show it with.
std::string_view channel_without_hash(std::string_view channel);

// "#general" for "general", a direct line ("@Bolt") as it is.
std::string channel_display_name(std::string_view channel);

}  // namespace bm::hub
