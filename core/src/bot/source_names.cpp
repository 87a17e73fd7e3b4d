/*
 * Gathers the source words of a watch in a set, then walks WATCH_SOURCES to give them in that
 * order.
 */
#include "bot/source_names.h"

#include <algorithm>
#include <set>

#include "system/text.h"

namespace bm::bot {

std::vector<std::string> watch_source_names(const BotWatch& watch) {
  std::set<std::string> covered;
  for (const auto& source : watch.sources) {
    std::string word = system::to_lower_ascii(system::trim(source));
    if (std::find(WATCH_SOURCES.begin(), WATCH_SOURCES.end(), word) != WATCH_SOURCES.end()) covered.insert(word);
  }
  // Unknown words were left out above, so a watch naming only those gets the defaults too. Probe,
  // web and refs are added afterwards and do not replace them.
  if (covered.empty()) covered = {"channels", "issues", "merges", "docs", "workflows"};
  if (watch.probe && !system::trim(*watch.probe).empty()) covered.insert("probe");
  if (watch.urls && !watch.urls->empty()) covered.insert("web");
  if (watch.refs && !watch.refs->empty()) covered.insert("refs");
  std::vector<std::string> out;
  for (auto source : WATCH_SOURCES)
    if (covered.contains(std::string(source))) out.emplace_back(source);
  return out;
}

}  // namespace bm::bot
