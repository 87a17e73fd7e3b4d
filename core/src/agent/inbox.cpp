/*
 * Keeps messages as files named after their stamp and a hash of their text. Queueing writes under
 * a dot name and then puts the finished file in place; taking renames it to another dot name,
 * reads it and deletes it. Scans skip dot names, so a half-written or claimed file is not seen as
 * pending. The last functions build the shell commands that start the taking side and add them to
 * a hooks document.
 */
#include "agent/inbox.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>

#include "agent/session_hooks.h"
#include "git/hook_files.h"
#include "git/output.h"
#include "system/atomic_file.h"
#include "system/hash.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::agent {

namespace fs = std::filesystem;

namespace {

struct InboxEntry {
  std::int64_t seconds = 0;
  std::int64_t nanos = 0;
  std::uint64_t stamp = 0;
  std::string stem;
};

// Accepts one leading '+' and then digits only; an empty text, another character or a number
// beyond 64 bits gives nothing.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot wrap. With 1844674407370955161 so far, a digit
    // 5 still fits as the largest 64-bit number, while a digit 6 lowers the bound to
    // 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The stem of a message file, or nothing for any other entry.
std::optional<std::string> message_stem(const fs::path& name) {
  std::string text = name.filename().string();
  if (text.empty() || text.front() == '.') return std::nullopt;
  auto dot = text.rfind('.');
  if (dot == std::string::npos || text.substr(dot + 1) != "txt") return std::nullopt;
  std::string stem = text.substr(0, dot);
  // Checking the stamp here lets take_inbox_messages dereference inbox_stamp of the same stem
  // without a test.
  if (!system::is_valid_utf8(stem) || !inbox_stamp(stem)) return std::nullopt;
  return stem;
}

}  // namespace

fs::path inbox_dir(const fs::path& session_folder) { return session_folder / "ipc" / "inbox"; }

std::string inbox_hash(std::string_view text) { return system::fnv1a64_hex(text); }

// "12" and "12-" followed by 16 hex digits both give 12; "12-abc" gives nothing, because the part
// after the first dash must be exactly 16 long.
std::optional<std::uint64_t> inbox_stamp(std::string_view stem) {
  auto dash = stem.find('-');
  if (dash == std::string_view::npos) return parse_number(stem);
  std::string_view hash = stem.substr(dash + 1);
  if (hash.size() != 16) return std::nullopt;
  for (char c : hash)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  return parse_number(stem.substr(0, dash));
}

[[nodiscard]] std::expected<bool, std::string> queue_inbox_message(const fs::path& session_folder, std::uint64_t stamp,
                                                     std::string_view text) {
  fs::path folder = inbox_dir(session_folder);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(error.message());
  // The same stamp and text always make the same name, which is how a repeat is noticed while the
  // first copy is pending. Once that copy is taken, the same message can be queued again.
  std::string name = fmt::format("{}-{}", stamp, inbox_hash(text));
  fs::path target = folder / (name + ".txt");
  if (system::posix::stat(target)) return false;
  auto written = system::write_file_atomic(
      target, text, {.mode = 0666, .private_folder = false, .durable = false, .temp = folder / ("." + name + ".part")});
  if (!written) return std::unexpected(written.error().text());
  return true;
}

bool inbox_has_messages(const fs::path& session_folder) {
  std::error_code error;
  fs::directory_iterator listing(inbox_dir(session_folder), error);
  if (error) return false;
  for (const auto& entry : listing)
    if (message_stem(entry.path())) return true;
  return false;
}

std::vector<InboxMessage> take_inbox_messages(const fs::path& session_folder) {
  fs::path folder = inbox_dir(session_folder);
  std::error_code error;
  fs::directory_iterator listing(folder, error);
  if (error) return {};
  std::vector<InboxEntry> entries;
  for (const auto& entry : listing) {
    auto stem = message_stem(entry.path());
    if (!stem) continue;
    InboxEntry item;
    item.stem = *stem;
    item.stamp = *inbox_stamp(*stem);
    // When the file cannot be looked up, its time stays zero and it sorts to the front.
    if (auto st = system::posix::stat(entry.path())) {
      item.seconds = st->st_mtim.tv_sec;
      item.nanos = st->st_mtim.tv_nsec;
    }
    entries.push_back(std::move(item));
  }
  // Modification time decides first, then the stamp as a number, so of two files with equal times
  // stamp 9 comes before 10, where sorting by name would reverse them. The stem settles what is
  // left.
  std::sort(entries.begin(), entries.end(), [](const InboxEntry& a, const InboxEntry& b) {
    return std::tie(a.seconds, a.nanos, a.stamp, a.stem) < std::tie(b.seconds, b.nanos, b.stamp, b.stem);
  });
  std::string pid = std::to_string(::getpid());
  std::vector<InboxMessage> messages;
  for (const auto& entry : entries) {
    fs::path claimed = folder / ("." + entry.stem + "." + pid + ".taken");
    // Only one taker can move the file away; for the others the rename fails and they go on to the
    // next message.
    if (!system::posix::rename(folder / (entry.stem + ".txt"), claimed)) continue;
    auto bytes = system::posix::read_file(claimed);
    (void)system::posix::unlink(claimed);
    if (bytes && system::is_valid_utf8(*bytes)) messages.push_back({entry.stamp, std::move(*bytes)});
  }
  return messages;
}

std::string inbox_hook_exec_command(const fs::path& zor, const fs::path& session_folder) {
  return fmt::format("exec {} {} {}", git::shell_quote(git::plain_path_string(zor)), "inbox-hook",
                     git::shell_quote(git::plain_path_string(session_folder)));
}

std::string inbox_hook_command(const fs::path& zor, const fs::path& session_folder) {
  return fmt::format("set -- {}/*.txt; [ -e \"$1\" ] || exit 0; {}",
                     git::shell_quote(git::plain_path_string(inbox_dir(session_folder))),
                     inbox_hook_exec_command(zor, session_folder));
}

// Leaves a document without a "hooks" object as it is, and skips an event whose value is not an
// array. Each call appends again, so call it once per document.
void add_inbox_hooks(Json& document, const fs::path& zor, const fs::path& session_folder) {
  if (!document.is_object()) return;
  auto hooks = document.find("hooks");
  if (hooks == document.end() || !hooks->is_object()) return;
  std::string guarded = inbox_hook_command(zor, session_folder);
  std::string plain = inbox_hook_exec_command(zor, session_folder);
  for (const char* event : {"PostToolUse", "UserPromptSubmit", "Stop"}) {
    if (!hooks->contains(event)) (*hooks)[event] = Json::array();
    Json& groups = (*hooks)[event];
    if (!groups.is_array()) continue;
    // Stop gets the unguarded command, so the companion runs there even with an empty inbox.
    groups.push_back(command_hook_entry(std::string_view(event) == "Stop" ? plain : guarded)[0]);
  }
}

}  // namespace bm::agent
