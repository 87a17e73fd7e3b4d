/*
 * Rebuilds the thread around a message and posts a quoted copy of a message into another channel.
 * A thread is found by climbing the replies to a root and then reading the log forward in batches.
 * Sharing checks both channels and the message first, lets shared_message_text compose the quote,
 * and stores it with post_channel_line, so a refusal writes nothing.
 */
#include "hub/channel_thread.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "hub/channel_post.h"
#include "system/language.h"
#include "system/text.h"

namespace bm::hub {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kThreadScan = 5000;
constexpr std::size_t kThreadBatch = 500;
constexpr std::size_t kQuoteChars = 2000;

std::string refusal(const char* english, const char* korean) { return system::ui_is_korean() ? korean : english; }

}  // namespace

std::vector<ChannelMessage> build_channel_thread(const fs::path& hub, std::string_view channel, std::uint64_t position) {
  auto root = read_message_at(hub, channel, position);
  if (!root) return {};
  // Holds the reply targets followed so far, not the starting message. If 5 and 3 answer each
  // other, a climb from 5 goes to 3, back to 5, and stops when 3 comes up again, leaving 5 as the
  // root.
  std::unordered_set<std::uint64_t> visited;
  while (root->reply_to) {
    if (!visited.insert(*root->reply_to).second) break;  // the answers loop back
    auto parent = read_message_at(hub, channel, *root->reply_to);
    if (!parent) break;
    root = std::move(parent);
  }
  std::vector<ChannelMessage> thread{*root};
  std::unordered_set<std::uint64_t> members{root->id};
  std::uint64_t after = root->id;
  for (std::size_t read = 0; read < kThreadScan;) {
    // The last batch is cut to what remains of the limit, so no more than 5,000 messages are asked
    // for.
    auto batch = load_channel_messages(hub, channel, ChannelRead::after, after, std::min(kThreadBatch, kThreadScan - read));
    if (batch.empty()) break;
    read += batch.size();
    after = batch.back().id;
    for (auto& message : batch) {
      if (!message.reply_to || !members.contains(*message.reply_to)) continue;
      // Adding the id lets later answers to this message join too, which makes one pass in file
      // order enough.
      members.insert(message.id);
      thread.push_back(std::move(message));
    }
  }
  return thread;
}

std::string shared_message_text(std::string_view note, const ChannelMessage& message, std::string_view channel,
                                std::uint64_t id) {
  std::string out;
  if (std::string_view trimmed = system::trim(note); !trimmed.empty()) out = fmt::format("{}\n\n", trimmed);
  out += fmt::format("> {} · #{}\n", message.author, channel_without_hash(channel));
  std::string quoted(system::utf8_first_chars(message.text, kQuoteChars));
  // Fewer bytes than the original mean that the text was cut. The mark is added before the split,
  // so it ends the last quoted line.
  if (quoted.size() < message.text.size()) quoted += "…";
  std::size_t start = 0;
  for (;;) {
    std::size_t end = quoted.find('\n', start);
    std::string line = quoted.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string inert;
    for (char c : line) {
      inert += c;
      // The zero-width space parts "@" from the name after it, so a search for "@name" no longer
      // finds the quoted mention.
      if (c == '@') inert += "\u200b";
    }
    out += "> " + inert + "\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  out += fmt::format("msg:{}/{}", channel_without_hash(channel), id);
  return out;
}

[[nodiscard]] std::expected<ChannelMessage, std::string> share_channel_message(const fs::path& hub,
                                                                              std::string_view channel,
                                                                              std::uint64_t id, std::string_view to,
                                                                              std::string_view note,
                                                                              std::string_view author) {
  // Dropping the "#" first makes "#plans" and "plans" count as the same channel in the check
  // below.
  std::string_view from = channel_without_hash(channel);
  std::string_view target = channel_without_hash(to);
  if (from == target || from.starts_with('@') || target.starts_with('@'))
    return std::unexpected(refusal("A message is shared to another channel only.",
                                   "메시지는 다른 채널로만 공유할 수 있습니다."));
  auto message = find_channel_message(hub, from, id);
  if (!message) return std::unexpected(refusal("The message cannot be found.", "메시지를 찾을 수 없습니다."));
  auto file = channel_file(hub, target);
  std::error_code ec;
  // With the error code, a failed file check does not throw but is answered as a missing channel.
  if (!file || !fs::is_regular_file(*file, ec))
    return std::unexpected(refusal("The channel cannot be found.", "채널을 찾을 수 없습니다."));
  return post_channel_line(hub, target, author, shared_message_text(note, *message, from, id), ChannelPost{});
}

}  // namespace bm::hub
