/*
 * Spares reading a bot's mind file again while it is unchanged. A lookup builds a key from the
 * file and this process's save count, compares it with the entry in the project state, and on a
 * mismatch loads the file and replaces the entry. An absent mind is cached as well.
 */
#include "bot/watch_mind_cache.h"

#include <optional>
#include <sys/stat.h>

#include <string>

namespace bm::bot {
namespace {

struct FileKey {
  unsigned __int128 modified = 0;
  std::uint64_t size = 0;
  // Tells apart two saves that leave the same time and size.
  std::uint64_t save_stamp = 0;
  // Whether stat succeeded; it is not part of the comparison.
  bool queried = false;
};

FileKey file_key(const std::filesystem::path& path) {
  FileKey key;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    key.queried = true;
    key.size = static_cast<std::uint64_t>(st.st_size);
    // Nanoseconds since 1970; a time before that leaves 0.
    if (st.st_mtim.tv_sec >= 0 && st.st_mtim.tv_nsec >= 0 && st.st_mtim.tv_nsec <= 999999999)
      key.modified = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1000000000u + static_cast<unsigned>(st.st_mtim.tv_nsec);
  }
  key.save_stamp = mind_save_stamp(path);
  return key;
}

}  // namespace

std::uint64_t mind_save_stamp(const std::filesystem::path& mind_file) { return mind_save_count(mind_file).value_or(0); }

std::optional<BotMind> cached_bot_mind(ProjectWatchState& state, std::string_view bot) {
  auto path = bot_mind_path(state.hub_dir, bot);
  if (!path) return std::nullopt;
  // Taken before the load: if the file changes in between, the entry has the older key and the
  // next lookup reads again.
  FileKey key = file_key(*path);
  std::string name(bot);
  if (auto it = state.mind_cache.find(name); it != state.mind_cache.end() && it->second.modified == key.modified &&
                                              it->second.size == key.size && it->second.save_stamp == key.save_stamp) {
    ++state.mind_cache_hits;
    return it->second.mind;
  }
  ++state.mind_cache_misses;
  std::optional<BotMind> mind;
  // After a failed first stat, a second one picks up a file created meanwhile.
  bool present = key.queried || (key.modified == 0 && key.size == 0 && file_key(*path).queried);
  if (present) mind = load_bot_mind(state.hub_dir, bot);
  state.mind_cache.insert_or_assign(name, ProjectWatchState::MindEntry{key.modified, key.size, key.save_stamp, mind});
  return mind;
}

void remember_bot_mind(ProjectWatchState& state, std::string_view bot, const BotMind& mind) {
  auto path = bot_mind_path(state.hub_dir, bot);
  if (!path) return;
  FileKey key = file_key(*path);
  state.mind_cache.insert_or_assign(std::string(bot), ProjectWatchState::MindEntry{key.modified, key.size, key.save_stamp, mind});
}

}  // namespace bm::bot
