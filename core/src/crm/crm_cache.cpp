#include "crm/crm_cache.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <optional>
#include <tuple>

#include "crm/contacts_db.h"
#include "crm/crm_file.h"

namespace bm::crm {

namespace {

using Stamp = std::tuple<dev_t, ino_t, off_t, std::int64_t, std::int64_t>;

std::optional<Stamp> stamp_of(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return Stamp{st.st_dev, st.st_ino, st.st_size, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

struct Cached {
  std::optional<Stamp> stamp;
  CrmStore store;
};

std::mutex g_cache_mutex;
std::map<std::filesystem::path, Cached> g_cache;  // guarded by g_cache_mutex

}  // namespace

CrmStore load_crm_cached(const std::filesystem::path& folder) {
  std::optional<Stamp> now = stamp_of(crm_file(folder));
  {
    std::lock_guard lock(g_cache_mutex);
    if (auto it = g_cache.find(folder); it != g_cache.end() && now && it->second.stamp == now) return it->second.store;
  }
  CrmStore store = load_crm(folder);
  std::lock_guard lock(g_cache_mutex);
  // A load that moved contacts rewrote the file: the stamp after the load is the one to keep.
  g_cache[folder] = {stamp_of(crm_file(folder)), store};
  return store;
}

}  // namespace bm::crm
