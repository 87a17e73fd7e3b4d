/*
 * Answers the page's global search by handing the query to bot::search_workspace over the data
 * folder and turning each hit into a JSON row, in the order the search returned them.
 */
#include "commands/workspace_search.h"

#include <string>
#include <utility>

#include "bot/workspace_search.h"
#include "shell/args.h"
#include "system/paths.h"

namespace bm::app::commands {
namespace {

using shell::CommandResult;
using shell::optional_arg;
using shell::required_arg;

constexpr std::uint64_t kDefaultLimit = 30;

CommandResult workspace_search(const Json& args) {
  constexpr std::string_view kName = "workspace_search";
  // May be absent, in which case the search receives an empty optional; the query has to be given.
  auto project = optional_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto query = required_arg<std::string>(args, "query", kName);
  if (!query) return std::unexpected(query.error());
  auto limit = optional_arg<std::uint64_t>(args, "limit", kName);
  if (!limit) return std::unexpected(limit.error());

  // Without a limit 30 is passed; a given one goes through unchanged, 0 included.
  auto hits = bot::search_workspace(system::data_dir(), *project, *query, limit->value_or(kDefaultLimit));
  Json out = Json::array();
  for (auto& hit : hits) {
    Json row = Json::object();
    row["kind"] = std::move(hit.kind);
    row["id"] = std::move(hit.id);
    // A hit without a project has no such key, rather than a null.
    if (hit.project) row["project"] = std::move(*hit.project);
    row["title"] = std::move(hit.title);
    row["subtitle"] = std::move(hit.subtitle);
    row["score"] = hit.score;
    out.push_back(std::move(row));
  }
  return out;
}

const shell::CommandRow kRows[] = {
    {"workspace_search", "project,query,limit", workspace_search},
};

}  // namespace

std::span<const shell::CommandRow> workspace_search_commands() { return kRows; }

}  // namespace bm::app::commands
