/*
 * Turns Linux inotify events into messages on a queue. The reader thread polls the inotify
 * descriptor and an eventfd, looks each raw event up by its watch descriptor, joins its name to
 * the folder's path and sends the result through the channel. Since inotify watches single folders
 * and not trees, recursive roots are walked when added, and new subfolders join as their events
 * arrive. watch, unwatch and the reader share two maps under the State mutex; the channel's own
 * lock is taken inside it, not the other way round.
 */
#include "system/file_watcher.h"

#include <fmt/format.h>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "system/paths.h"
#include "system/unique_fd.h"

namespace fs = std::filesystem;

namespace bm::system {

void WatchChannel::send(WatchMessage message) {
  {
    std::lock_guard lock(m_mutex);
    // Messages sent after closing are dropped without notice to the sender.
    if (m_closed) return;
    m_queue.push_back(std::move(message));
  }
  // Notifying after the lock is released keeps the woken receiver from blocking on it at once.
  m_ready.notify_one();
}

void WatchChannel::close() {
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
  }
  m_ready.notify_all();
}

std::optional<WatchMessage> WatchChannel::receive() {
  std::unique_lock lock(m_mutex);
  m_ready.wait(lock, [&] { return !m_queue.empty() || m_closed; });
  // The wait ends on a message or on closing, so an empty queue here means closed and drained.
  if (m_queue.empty()) return std::nullopt;
  WatchMessage message = std::move(m_queue.front());
  m_queue.pop_front();
  return message;
}

std::optional<WatchMessage> WatchChannel::receive_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(m_mutex);
  // The condition is checked before the clock matters, so a queued message is returned even when
  // the deadline has passed. Closing ends the wait early with the same empty result as a timeout;
  // closed() tells the two apart.
  if (!m_ready.wait_until(lock, deadline, [&] { return !m_queue.empty() || m_closed; })) return std::nullopt;
  if (m_queue.empty()) return std::nullopt;
  WatchMessage message = std::move(m_queue.front());
  m_queue.pop_front();
  return message;
}

bool WatchChannel::closed() const {
  std::lock_guard lock(m_mutex);
  return m_closed;
}

namespace {

// IN_ONLYDIR is a flag and not an event: it makes adding a watch fail when the path is not a
// folder.
constexpr std::uint32_t kMask = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string errno_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

// Gives watch and unwatch the same key for different spellings: "/a/./b/" becomes "/a/b", while
// "/" stays as it is. The work is purely on the text, so links are not resolved and a relative
// path stays relative.
fs::path clean(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
}

// Does not follow links, so a link to a folder counts as no folder. This keeps the recursive walk
// inside its root and out of link cycles. An unreadable path also gives false.
bool is_real_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(fs::symlink_status(path, error));
}

// One inotify watch; several watched roots may need the same folder.
struct Watch {
  fs::path path;
  std::vector<fs::path> roots;
};

}  // namespace

struct FileWatcher::State {
  std::shared_ptr<WatchChannel> channel;
  // Both descriptors are set before the reader starts and stay unchanged while it runs, which is
  // why it may poll them without the mutex.
  UniqueFd inotify;
  UniqueFd wake;  // eventfd: tells the reader to stop
  std::mutex mutex;
  std::unordered_map<int, Watch> by_wd;  // guarded by mutex
  std::map<fs::path, WatchMode> roots;   // guarded by mutex
  std::thread reader;

  // Caller holds mutex.
  [[nodiscard]] std::expected<int, std::string> add_folder(const fs::path& folder, const fs::path& root) {
    // For a folder that is already watched inotify returns the same descriptor, so a second root
    // joins the existing entry and adding twice does no harm.
    int wd = ::inotify_add_watch(inotify.get(), folder.c_str(), kMask);
    if (wd < 0) return std::unexpected(errno_text(errno));
    Watch& watch = by_wd[wd];
    watch.path = folder;
    if (std::find(watch.roots.begin(), watch.roots.end(), root) == watch.roots.end()) watch.roots.push_back(root);
    return wd;
  }

  // Caller holds mutex. Watches every folder below `folder`; with `announce`, also
  // reports what already lies there, since it may have been written before the watch.
  void add_below(const fs::path& folder, const fs::path& root, bool announce) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      const fs::path& child = it->path();
      // The folder's watch is already in place when its listing is read. An entry created between
      // the two steps can therefore be announced twice, but is not missed.
      if (announce) channel->send(WatchEvent{WatchKind::create, ModifyKind::any, {child}});
      if (!is_real_folder(child)) continue;
      if (auto added = add_folder(child, root); !added) {
        channel->send(WatchError{fmt::format("could not watch {}: {}", display_path(child), added.error())});
        continue;
      }
      add_below(child, root, announce);
    }
  }

  // Caller holds mutex.
  const fs::path* recursive_root(const Watch& watch) const {
    for (const auto& root : watch.roots)
      if (auto found = roots.find(root); found != roots.end() && found->second == WatchMode::recursive) return &root;
    return nullptr;
  }

  // Caller holds mutex. A folder moved away keeps its inotify watch under the old
  // name; drop the watches at and below it (a move's target is added anew).
  void forget_below(const fs::path& moved) {
    for (auto it = by_wd.begin(); it != by_wd.end();) {
      const fs::path& watched = it->second.path;
      // Compares whole path components: for a moved "/r/a" this matches "/r/a" and "/r/a/b" but
      // not "/r/ab". Folders that are watched roots themselves are kept.
      auto [end, at] = std::mismatch(moved.begin(), moved.end(), watched.begin(), watched.end());
      if (end == moved.end() && !roots.contains(watched)) {
        ::inotify_rm_watch(inotify.get(), it->first);
        it = by_wd.erase(it);
      } else {
        ++it;
      }
    }
  }

  void handle(const inotify_event& event) {
    // An overflow event carries the descriptor -1 and belongs to no folder, so it must be handled
    // before the lookup.
    if (event.mask & IN_Q_OVERFLOW) {
      channel->send(WatchError{"the file-change queue overflowed; some changes were not seen"});
      return;
    }
    std::lock_guard lock(mutex);
    auto found = by_wd.find(event.wd);
    // Events already queued when a watch was dropped still arrive and are ignored here.
    if (found == by_wd.end()) return;
    // The kernel sends this once a watch is gone, for instance after its folder was deleted; the
    // descriptor is no longer valid, so the entry goes too.
    if (event.mask & IN_IGNORED) {
      by_wd.erase(found);
      return;
    }
    const Watch& watch = found->second;
    // Without a name the event concerns the watched folder itself.
    fs::path path = event.len > 0 && event.name[0] ? watch.path / event.name : watch.path;
    bool is_root = roots.contains(watch.path);
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
      // Folders below a root are reported by their parent's watch already.
      if (is_root)
        channel->send(
            WatchEvent{event.mask & IN_DELETE_SELF ? WatchKind::remove : WatchKind::other, ModifyKind::any, {path}});
      return;
    }
    if (event.mask & IN_CREATE) channel->send(WatchEvent{WatchKind::create, ModifyKind::any, {path}});
    if (event.mask & IN_MODIFY) channel->send(WatchEvent{WatchKind::modify, ModifyKind::data, {path}});
    if (event.mask & IN_ATTRIB) channel->send(WatchEvent{WatchKind::modify, ModifyKind::metadata, {path}});
    if (event.mask & IN_CLOSE_WRITE) channel->send(WatchEvent{WatchKind::access, ModifyKind::any, {path}});
    // Both halves of a rename look the same to the receiver: one message carries the old path and
    // another the new one.
    if (event.mask & (IN_MOVED_FROM | IN_MOVED_TO))
      channel->send(WatchEvent{WatchKind::modify, ModifyKind::name, {path}});
    if (event.mask & IN_DELETE) channel->send(WatchEvent{WatchKind::remove, ModifyKind::any, {path}});

    // The moved-from half of a rename comes first, so the old watches are gone before the moved-to
    // half adds the folder under its new name. If the target lies outside the watched folders,
    // nothing is added again.
    if ((event.mask & IN_ISDIR) && (event.mask & IN_MOVED_FROM)) forget_below(path);
    if ((event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO))) {
      if (const fs::path* root = recursive_root(watch)) {
        fs::path keep_root = *root;  // the map may rehash below
        if (auto added = add_folder(path, keep_root); !added) {
          // A folder that vanished before its watch could be added is no error; its removal is
          // reported by the parent's watch.
          if (is_real_folder(path))
            channel->send(WatchError{fmt::format("could not watch {}: {}", display_path(path), added.error())});
          return;
        }
        // Files may have been written into the new folder before its watch existed, so its present
        // contents are announced as created.
        add_below(path, keep_root, true);
      }
    }
  }

  void read_loop() {
    // A read returns whole events, each a header followed by len bytes of padded name. The buffer
    // needs the header's alignment because events are read in place, and it holds many of them, as
    // a single one takes at most a few hundred bytes.
    alignas(inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{inotify.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
    for (;;) {
      int ready = ::poll(fds, 2, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        channel->send(WatchError{fmt::format("the file watcher stopped: {}", errno_text(errno))});
        return;
      }
      // Checked before the inotify descriptor, so a stop request wins over pending events.
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      ssize_t got = ::read(inotify.get(), buffer, sizeof buffer);
      if (got < 0) {
        // The descriptor is non-blocking: with nothing to read the loop goes back to poll, where
        // it can still notice the stop request.
        if (errno == EINTR || errno == EAGAIN) continue;
        channel->send(WatchError{fmt::format("the file watcher stopped: {}", errno_text(errno))});
        return;
      }
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        handle(*event);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }
};

FileWatcher::FileWatcher(std::unique_ptr<State> state) : m_state(std::move(state)) {}

[[nodiscard]] std::expected<std::unique_ptr<FileWatcher>, std::string> FileWatcher::create(std::shared_ptr<WatchChannel> channel) {
  auto state = std::make_unique<State>();
  state->channel = std::move(channel);
  state->inotify.reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!state->inotify) return std::unexpected(errno_text(errno));
  state->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!state->wake) return std::unexpected(errno_text(errno));
  try {
    // The thread starts last, since it uses the channel and both descriptors at once. Its raw
    // pointer stays good when the unique_ptr moves into the FileWatcher, because the State itself
    // does not move.
    state->reader = std::thread([raw = state.get()] { raw->read_loop(); });
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
  pthread_setname_np(state->reader.native_handle(), "file-watch");
  return std::unique_ptr<FileWatcher>(new FileWatcher(std::move(state)));
}

FileWatcher::~FileWatcher() {
  // An eventfd takes writes of exactly eight bytes; a nonzero value makes it readable and wakes
  // the poll.
  std::uint64_t one = 1;
  if (::write(m_state->wake.get(), &one, sizeof one) < 0) {
    // The eventfd cannot be full after one write; nothing else to do.
  }
  // The reader uses the State's members, so it must end before they are destroyed. Closing the
  // channel comes after the join, so that the reader's last messages are still queued.
  if (m_state->reader.joinable()) m_state->reader.join();
  m_state->channel->close();
}

[[nodiscard]] std::expected<void, std::string> FileWatcher::watch(const fs::path& folder, WatchMode mode) {
  fs::path root = clean(folder);
  // Held through the whole walk below, so the reader handles events from the new watches only once
  // the root and its folders are registered.
  std::lock_guard lock(m_state->mutex);
  auto [entry, fresh] = m_state->roots.try_emplace(root, mode);
  if (!fresh && entry->second == mode) return {};
  entry->second = mode;
  if (auto added = m_state->add_folder(root, root); !added) {
    // Takes back the entry made above; otherwise a later call with the same mode would return
    // success without any watch.
    if (fresh) m_state->roots.erase(entry);
    return std::unexpected(added.error());
  }
  // Existing contents are not announced here, unlike those of folders that appear later.
  if (mode == WatchMode::recursive) m_state->add_below(root, root, false);
  return {};
}

void FileWatcher::unwatch(const fs::path& folder) {
  fs::path root = clean(folder);
  std::lock_guard lock(m_state->mutex);
  if (!m_state->roots.erase(root)) return;
  for (auto it = m_state->by_wd.begin(); it != m_state->by_wd.end();) {
    auto& roots = it->second.roots;
    std::erase(roots, root);
    // A folder shared with another root keeps its watch: with "/r" and "/r/a" both recursive,
    // unwatching "/r" leaves those at and below "/r/a".
    if (roots.empty()) {
      ::inotify_rm_watch(m_state->inotify.get(), it->first);
      it = m_state->by_wd.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace bm::system
