/*
 * Appends messages to a hub's channel logs, one JSON object per line. post_channel_message refuses
 * blank text, gets the path from channel_file, which reduces the channel name to a usable file
 * name, and then writes the whole line in append mode. The file size after the write becomes the
 * message id.
 */
#include "workflow/channel_post.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>

#include "phone/safe_name.h"
#include "system/json.h"
#include "system/log.h"
#include "system/text.h"
#include "system/unique_fd.h"

namespace bm::workflow {
namespace {

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "é" is C3 A9 and counts as 1.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

// Separators become "-" and leading dots go, so the name cannot step out of the channels folder:
// "#../a:b" becomes "..-a-b", then "-a-b.jsonl".
std::expected<std::filesystem::path, std::string> channel_file(const std::filesystem::path& hub,
                                                               std::string_view channel) {
  if (channel.starts_with('#')) channel.remove_prefix(1);
  std::string name;
  for (char c : channel) {
    auto b = static_cast<unsigned char>(c);
    name += b < 0x20 || b == 0x7F || std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos ? '-' : c;
  }
  std::string clean(system::trim(name));
  // A name made only of dots has no such position and is erased whole, which the empty check below
  // then refuses.
  std::size_t start = clean.find_first_not_of('.');
  clean.erase(0, start == std::string::npos ? clean.size() : start);
  while (!clean.empty() && (clean.back() == '.' || clean.back() == ' ')) clean.pop_back();
  if (clean.empty()) return std::unexpected(std::string("The channel needs a name."));
  if (phone::is_reserved_device_name(clean)) clean.insert(0, "_");
  // The limit is in bytes; with ".jsonl" the name reaches at most 246, under the usual 255-byte
  // limit for file names.
  if (clean.size() > 240) clean = std::string(system::trim(system::utf8_prefix(clean, 240)));
  return hub / "channels" / (clean + ".jsonl");
}

std::expected<std::uint64_t, std::string> post_channel_message(const std::filesystem::path& hub,
                                                               std::string_view channel, std::string_view author,
                                                               std::string_view text_in) {
  if (system::trim(text_in).empty()) return std::unexpected(std::string("The message is empty."));
  auto file = channel_file(hub, channel);
  if (!file) return std::unexpected(file.error());
  std::string text(text_in);
  // Also a byte limit; the mark is added after the cut, so the stored text can reach 8006 bytes.
  if (text.size() > 8000) text = std::string(system::utf8_prefix(text, 8000)) + " (cut)";
  double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  Json line = Json::object();
  line["a"] = system::utf8_lossy(author);
  line["t"] = system::utf8_lossy(text);
  line["d"] = std::round(now * 1e6) / 1e6;
  // JSON escapes line feeds inside the text, so the one added here is the only one and ends the
  // record.
  std::string bytes = line.dump() + "\n";
  // The error is not checked here, since a missing folder makes the open below fail.
  std::error_code ec;
  std::filesystem::create_directories(file->parent_path(), ec);
  system::UniqueFd fd(::open(file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(std::string("Could not open the channel file."));
  // One write keeps the line whole among other appenders.
  if (::write(fd.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    return std::unexpected(std::string("Could not open the channel file."));
  struct stat st {};
  std::uint64_t id = ::fstat(fd.get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : bytes.size();
  std::string hub_name = system::utf8_lossy(hub.filename().native());
  std::string channel_name = file->stem().string();
  system::log_line("channel", fmt::format("{} {} posted to #{} by {} ({} chars){}", hub_name, id, channel_name, author,
                                          char_count(text), ""));
  return id;
}

}  // namespace bm::workflow
