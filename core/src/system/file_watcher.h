#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace bm::system {

// What happened to a watched path, in the words the hub watcher classifies by.
enum class WatchKind { any, access, create, modify, remove, other };
// For a modification: its contents, its metadata, or its name (a rename).
enum class ModifyKind { any, data, metadata, name, other };
enum class WatchMode { recursive, this_folder_only };

struct WatchEvent {
  WatchKind kind = WatchKind::any;
  ModifyKind modify = ModifyKind::any;
  std::vector<std::filesystem::path> paths;  // absolute
};

// The watcher lost track of something (queue overflow, a subfolder it could not add):
// the receiver should assume anything may have changed.
struct WatchError {
  std::string message;
};

using WatchMessage = std::variant<WatchEvent, WatchError>;

// An unbounded queue from the watcher's thread to one receiver. A slow receiver never
// blocks the sender; closing wakes the receiver once the queue has drained.
class WatchChannel {
 public:
  void send(WatchMessage message);
  // No further messages; what is queued is still delivered.
  void close();
  // The next message, waiting without a limit; none once closed and drained.
  std::optional<WatchMessage> receive();
  // The next message before the deadline; none on timeout or when closed and drained.
  std::optional<WatchMessage> receive_until(std::chrono::steady_clock::time_point deadline);
  bool closed() const;

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<WatchMessage> m_queue;  // guarded by m_mutex
  bool m_closed = false;             // guarded by m_mutex
};

// Folder watches over inotify. Events and errors go to the channel from a reader
// thread of the watcher's own; a recursive watch follows folders created below it.
// Destroying the watcher stops every watch and closes the channel.
class FileWatcher {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<FileWatcher>, std::string> create(std::shared_ptr<WatchChannel> channel);
  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // Watches an existing folder; the error names why it could not.
  [[nodiscard]] std::expected<void, std::string> watch(const std::filesystem::path& folder, WatchMode mode);
  // Stops a watch added by `watch` with this path; an unknown path is ignored.
  void unwatch(const std::filesystem::path& folder);

  struct State;

 private:
  explicit FileWatcher(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

}  // namespace bm::system
