#include "bot/wake_prune.h"

#include <fmt/format.h>

#include <set>
#include <string>

#include "bot/github_listing.h"
#include "bot/web_watch.h"
#include "hub/hub_folders.h"
#include "system/log.h"

namespace bm::bot {

void prune_bot_wake_state(const std::filesystem::path& data) {
  std::set<std::string> hub_texts;
  for (const auto& project : hub::list_project_hubs(data)) hub_texts.insert((hub::hub_root(data) / project.folder).string());
  // The file clocks, watcher cache, capacity holds, collector and trigger state are not
  // kept by this build, so they have nothing to forget.
  std::size_t web = prune_web_memory(hub_texts);
  std::size_t github = prune_github_listing_cache(hub_texts);
  if (web + github == 0) return;
  system::log_line("bot", fmt::format("bot wake: pruned {} file-clock, {} watcher-cache, {} capacity-hold, {} collector, "
                                      "{} web, {} github, and {} trigger entry(s) for deleted projects",
                                      0, 0, 0, 0, web, github, 0));
}

}  // namespace bm::bot
