/*
 * Posts messages to channel logs, records how far each channel has been seen, and deletes or
 * renames channels along with their side files. channel_file turns a name into the log's path, and
 * the stem of that path is the key for the side files and the seen marks. A post is checked in
 * full, then appended under a lock, and its id is the log's size right after the write. A seen
 * mark is a log size too, so marks and ids are offsets on the same scale. Deleting and renaming
 * deal with the log first and the mark last.
 */
#include "hub/channel_post.h"
#include "hub/doc_names.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <fstream>
#include <system_error>

#include "hub/hub_paths.h"
#include "hub/save_json.h"
#include "system/json.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/safe_name.h"
#include "system/text.h"
#include "system/unique_fd.h"

namespace bm::hub {
namespace {

// Counts the bytes that do not continue a UTF-8 character (those are 10xxxxxx), so a two-byte "é"
// counts once.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

// Only builds the path and does not look whether the log exists. One leading "#" is dropped, so
// "#dev" and "dev" name the same file.
[[nodiscard]] std::expected<std::filesystem::path, std::string> channel_file(const std::filesystem::path& hub,
                                                               std::string_view channel) {
  if (channel.starts_with('#')) channel.remove_prefix(1);
  std::string clean = hub::short_title(channel);
  if (clean.empty()) return std::unexpected(std::string("The channel needs a name."));
  return hub / hub::kChannelsFolder / (clean + ".jsonl");
}

std::optional<double> channel_modified(const std::filesystem::path& hub, std::string_view channel) {
  auto file = channel_file(hub, channel);
  if (!file) return std::nullopt;
  struct stat st {};
  // A log that is missing, empty or dated before the epoch has no time to give. Otherwise the
  // nanoseconds become the fraction: 5 s and 500000000 ns give 5.5.
  if (::stat(file->c_str(), &st) != 0 || st.st_size == 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

[[nodiscard]] std::expected<std::uint64_t, std::string> post_channel_message(const std::filesystem::path& hub,
                                                               std::string_view channel, std::string_view author,
                                                               std::string_view text) {
  auto posted = post_channel_line(hub, channel, author, text, ChannelPost{});
  if (!posted) return std::unexpected(posted.error());
  return posted->id;
}

// Every check on the input comes before the folder or file is created, so a refused post leaves
// nothing on disk. The message handed back gets its id only after the write.
[[nodiscard]] std::expected<hub::ChannelMessage, std::string> post_channel_line(const std::filesystem::path& hub,
                                                                  std::string_view channel, std::string_view author,
                                                                  std::string_view text_in, const ChannelPost& post) {
  if (system::trim(text_in).empty()) return std::unexpected(std::string("The message is empty."));
  auto file = channel_file(hub, channel);
  if (!file) return std::unexpected(file.error());
  // The id must be exactly that of a message that decodes; an offset inside a line is refused.
  // Zero is ruled out first because no line ends there.
  if (post.reply_to && (*post.reply_to == 0 || !hub::find_channel_message(hub, channel, *post.reply_to)))
    return std::unexpected(fmt::format("There is no message {} in {}. Pass an id message_read shows in brackets.",
                                       *post.reply_to, hub::channel_display_name(channel)));
  auto choices = hub::channel_choices_checked(post.choices);
  if (!choices) return std::unexpected(choices.error());
  std::string text(text_in);
  // The limit compares bytes, not characters, and the note is added after the cut, on top of what
  // was kept.
  if (text.size() > 8000) text = std::string(system::utf8_prefix(text, 8000)) + " (cut)";
  double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  hub::ChannelMessage m;
  m.author = system::utf8_lossy(author);
  m.text = system::utf8_lossy(text);
  // Rounded to microseconds before the milliseconds are derived, by the same formula message_of
  // applies when the line is read back. For example 12.3456789 becomes 12.345679 and then 12346.
  m.secs = std::round(now * 1e6) / 1e6;
  m.time = static_cast<std::int64_t>(std::round(m.secs * 1000));
  m.notice = post.notice;
  m.reply_to = post.reply_to;
  // An empty list of choices is posted as no choices at all.
  if (*choices && !(*choices)->empty()) m.choices = **choices;
  m.withdraws = post.withdraws;
  if (post.reason) m.reason = system::utf8_lossy(*post.reason);
  // Flags that are false and fields without a value are left out, which message_of reads back as
  // their defaults.
  Json line = Json::object();
  line["a"] = m.author;
  line["t"] = m.text;
  line["d"] = m.secs;
  if (m.notice) line["n"] = true;
  if (m.reply_to) line["r"] = *m.reply_to;
  if (m.choices) {
    Json list = Json::array();
    for (const auto& c : *m.choices) list.push_back(system::utf8_lossy(c));
    line["c"] = std::move(list);
  }
  if (m.withdraws) line["w"] = true;
  if (m.reason) line["y"] = *m.reason;
  // The line feed belongs to the same buffer so that the one write below covers it. Readers take a
  // line without it as unfinished.
  std::string bytes = system::json_text(line) + "\n";
  std::error_code ec;
  std::filesystem::create_directories(file->parent_path(), ec);
  // O_APPEND puts the write at the end of the log as it is at that moment. A failed open becomes
  // an empty descriptor, which the next line tests.
  system::UniqueFd fd = system::posix::open(*file, O_WRONLY | O_CREAT | O_APPEND, 0666).value_or(system::UniqueFd());
  if (!fd) return std::unexpected(std::string("Could not open the channel file."));
  // Held from the write to the size check, so that another appender cannot move the end
  // between them and hand this line another's id.
  while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
  }
  // One write keeps the line whole among appenders that take no lock.
  if (::write(fd.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    return std::unexpected(std::string("Could not open the channel file."));
  struct stat st {};
  // Under the lock, the size after the write is the offset just past this line: a log of 300 bytes
  // that gains a line of 50 gives id 350.
  m.id = ::fstat(fd.get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : bytes.size();
  // Closing the descriptor also gives up the lock, so other appenders do not wait for the logging
  // below.
  fd.reset();
  std::string hub_name = system::utf8_lossy(hub.filename().native());
  std::string channel_name = file->stem().string();
  std::string end;
  if (m.reply_to)
    end = fmt::format(", replying to message {}", *m.reply_to);
  else if (m.choices)
    end = fmt::format(", with {} choices", m.choices->size());
  system::log_line("channel", fmt::format("{} {} posted to #{} by {} ({} chars){}", hub_name, m.id, channel_name,
                                          author, char_count(text), end));
  return m;
}

// A bad name or a file that cannot be measured counts as 0, the same as an empty log;
// mark_channel_seen then has nothing to mark.
std::uint64_t channel_message_file_size(const std::filesystem::path& hub, std::string_view channel) {
  auto file = channel_file(hub, channel);
  if (!file) return 0;
  std::error_code ec;
  auto size = std::filesystem::file_size(*file, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

// A file that is missing, does not parse or holds something other than an object gives an empty
// object, so callers can look up and erase keys without checking the type.
Json read_seen_marks(const std::filesystem::path& hub) {
  std::ifstream in(hub / kSeenFile, std::ios::binary);
  if (!in) return Json::object();
  Json marks = Json::parse(in, nullptr, false);
  return marks.is_object() ? marks : Json::object();
}

std::expected<void, std::string> mark_channel_seen(const std::filesystem::path& hub, std::string_view channel) {
  auto file = channel_file(hub, channel);
  if (!file) return std::unexpected(file.error());
  // Taken before the marks are read, so a message that arrives after this point lies beyond the
  // mark and still counts as new.
  std::uint64_t size = channel_message_file_size(hub, channel);
  if (size == 0) return {};
  Json marks = read_seen_marks(hub);
  std::string name = file->stem().string();
  // A mark only moves forward, and nothing is saved when it is already there: a mark of 350 stays
  // for a log of 350 bytes. A value that is not an unsigned number is replaced.
  if (auto it = marks.find(name); it != marks.end() && it->is_number_unsigned() && it->get<std::uint64_t>() >= size)
    return {};
  marks[name] = size;
  return save_json_file(hub, marks, hub / kSeenFile);
}

namespace {

// Removes a file that may be missing; any other failure is the file system's sentence.
std::expected<void, std::string> remove_if_there(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::remove(file, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(ec.message());
  return {};
}

}  // namespace

std::expected<void, std::string> delete_hub_channel(const std::filesystem::path& hub, std::string_view channel) {
  auto file = channel_file(hub, channel);
  if (!file) return std::unexpected(file.error());
  std::string name = file->stem().string();
  // Tested on the cleaned stem rather than the name as passed, so a leading "#" makes no
  // difference.
  if (name == "general") {
    system::log_line("channel", fmt::format("delete of #{} in {} refused: it is the default channel", name,
                                            hub.string()));
    return std::unexpected(std::string("The default channel cannot be deleted."));
  }
  // A file that is already gone counts as removed, so a delete that stopped halfway can be run
  // again. The first real failure ends it, before the read mark is touched.
  const std::filesystem::path folder = file->parent_path();
  for (const auto& path : {*file, folder / (name + ".work.json"), folder / (name + ".links.json")})
    if (auto removed = remove_if_there(path); !removed) return removed;

  // A read mark left behind would make a channel of the same name start out read.
  if (Json marks = read_seen_marks(hub); marks.erase(name) > 0)
    if (auto saved = save_json_file(hub, marks, hub / kSeenFile); !saved) return saved;
  system::log_line("channel", fmt::format("{} deleted in {}", name.starts_with('@') ? name : "#" + name,
                                          hub.string()));
  return {};
}

namespace {

// Folds only A to Z, so "Dev" equals "dev" while accented letters must match byte for byte.
bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A case change goes through a temporary name so that a file system that ignores letter
// case still sees the file change its spelling.
std::expected<void, std::string> move_file(const std::filesystem::path& from, const std::filesystem::path& to,
                                           const std::filesystem::path& temporary, bool case_change) {
  // Without a case change one rename does. It replaces a file already standing at the target, so
  // rename_hub_channel looks for one before it moves the log.
  std::error_code ec;
  if (case_change) {
    std::filesystem::rename(from, temporary, ec);
    if (ec) return std::unexpected(ec.message());
    std::filesystem::rename(temporary, to, ec);
  } else {
    std::filesystem::rename(from, to, ec);
  }
  if (ec) return std::unexpected(ec.message());
  return {};
}

}  // namespace

std::expected<std::string, std::string> rename_hub_channel(const std::filesystem::path& hub, std::string_view channel,
                                                           std::string_view to) {
  auto file = channel_file(hub, channel);
  if (!file) return std::unexpected(file.error());
  // The stem is the key of the side files and the read mark, so the old name is taken from there
  // and not from the argument.
  const std::string old = file->stem().string();
  if (old == "general" || old.starts_with('@'))
    return std::unexpected(std::string("This channel cannot be renamed."));

  // Drops every leading "#", where channel_file drops only one: "##dev" becomes "dev". A leading
  // "@" is refused below because it marks a direct line.
  std::string_view wanted = system::trim(to);
  while (wanted.starts_with('#')) wanted.remove_prefix(1);
  if (wanted.empty() || wanted.starts_with('@') || wanted.find_first_of("/\\") != std::string_view::npos ||
      wanted.find("..") != std::string_view::npos)
    return std::unexpected(std::string("Invalid channel name."));
  std::string name(wanted);
  if (name == old) return name;

  auto target = channel_file(hub, name);
  if (!target) return std::unexpected(target.error());
  // channel_file may clean the name further, so the checks and the new paths go by the stem it
  // arrived at.
  const std::string stem = target->stem().string();
  // The default channel is there before its first message, so its name is always taken.
  if (stem == "general") return std::unexpected(std::string("A channel with this name already exists."));
  // True for "Dev" to "dev". On a file system that ignores case the target then seems to exist
  // already, though it is the channel's own file.
  const bool case_change = same_ignoring_ascii_case(old, stem);
  std::error_code ec;
  // Where file names keep letter case, the other spelling can be another channel: only
  // the channel's own file may stand under the new name.
  if (std::filesystem::exists(*target, ec) && !(case_change && std::filesystem::equivalent(*file, *target, ec)))
    return std::unexpected(std::string("A channel with this name already exists."));
  // A channel without a log has nothing to move and is reported as not found.
  if (!std::filesystem::exists(*file, ec)) return std::unexpected(std::string("Channel not found."));

  const std::filesystem::path folder = file->parent_path();
  // Keeps the temporary names of two processes renaming at the same time apart.
  const long pid = static_cast<long>(::getpid());
  // The log goes first: if it cannot be moved, the side files and the mark still belong to the old
  // name and stay as they are.
  if (auto moved = move_file(*file, *target, folder / fmt::format(".{}.{}.rename.tmp", old, pid), case_change); !moved)
    return std::unexpected(moved.error());
  // The side files and the read mark follow on a best-effort basis: the channel itself has moved.
  for (std::string_view ending : {".work.json", ".links.json"}) {
    auto side = folder / (old + std::string(ending));
    if (!std::filesystem::exists(side, ec)) continue;
    (void)move_file(side, folder / (stem + std::string(ending)),
                    folder / fmt::format(".{}{}.{}.rename.tmp", old, ending, pid), case_change);
  }
  if (Json marks = read_seen_marks(hub); marks.contains(old)) {
    // Copied out first, because erase destroys the entry. The value stays right under the new
    // name, since a rename does not change the log's offsets.
    Json mark = marks[old];
    marks.erase(old);
    marks[stem] = std::move(mark);
    (void)save_json_file(hub, marks, hub / kSeenFile);
  }
  system::log_line("channel", fmt::format("#{} renamed to #{} in {}", old, name, hub.string()));
  return name;
}

}  // namespace bm::hub
