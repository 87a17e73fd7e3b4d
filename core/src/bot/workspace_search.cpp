#include "bot/workspace_search.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "bot/bot_folders.h"
#include "calendar/calendar_events.h"
#include "crm/crm_file.h"
#include "hub/cached_reads.h"
#include "hub/docs_folder.h"
#include "hub/hub_folders.h"
#include "hub/hub_paths.h"
#include "hub/issue_store.h"
#include "hub/mission_listing.h"
#include "project/channel_rows.h"
#include "system/log.h"
#include "system/text.h"
#include "workflow/workflow_file.h"

namespace bm::bot {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kDefaultCap = 100;

std::string cut_chars(std::string_view text, std::size_t count) {
  return std::string(system::utf8_first_chars(text, count));
}

// Collects the matches in search order; the sort at the end keeps that order among equals.
class Hits {
 public:
  explicit Hits(const std::vector<std::string>& terms) : terms_(terms) {}

  // Scores the record on its match title and text; adds it when every word is found.
  bool offer(std::string kind, std::string id, const std::optional<std::string>& project, std::string_view match_title,
             std::string_view text, std::string title, std::string subtitle, std::int64_t bonus) {
    auto score = search_score(terms_, system::to_lower(match_title), system::to_lower(text));
    if (!score) return false;
    list_.push_back({std::move(kind), std::move(id), project, std::move(title), std::move(subtitle), *score + bonus});
    return true;
  }

  std::vector<SearchHit> take(std::uint64_t limit) && {
    std::stable_sort(list_.begin(), list_.end(), [](const SearchHit& a, const SearchHit& b) {
      if (a.score != b.score) return a.score > b.score;
      return a.title < b.title;
    });
    if (list_.size() > limit) list_.resize(limit);
    return std::move(list_);
  }

 private:
  const std::vector<std::string>& terms_;
  std::vector<SearchHit> list_;
};

void search_issues(Hits& hits, const fs::path& hub, const std::string& project) {
  std::string prefix = hub::ticket_prefix(hub);
  for (const auto& issue : hub::read_issue_records(hub)) {
    std::string title = fmt::format("{}-{} {}", prefix, issue.id, issue.title);
    hits.offer("issue", std::to_string(issue.id), project, title, issue.body, title, issue.status, 4);
  }
}

void search_docs(Hits& hits, const fs::path& hub, const std::string& project) {
  for (const auto& doc : hub::read_docs_folder(hub)) {
    if (hits.offer("doc", doc.name, project, doc.name, "", doc.name, "Document", 3)) continue;
    auto text = hub::read_file_bytes(hub / hub::kDocsFolder / (doc.name + ".md"));
    if (!text) continue;
    std::string body = system::utf8_lossy(*text);
    std::string subtitle = cut_chars(body, 90);
    if (subtitle.size() < body.size()) subtitle += "…";
    hits.offer("doc", doc.name, project, doc.name, body, doc.name, std::move(subtitle), 0);
  }
}

void search_channels(Hits& hits, const fs::path& hub, const std::string& project) {
  for (const auto& name : project::list_channels(hub))
    hits.offer("channel", name, project, name, "", "#" + name, "Channel", 2);
}

void search_missions(Hits& hits, const fs::path& hub, const std::string& project) {
  for (const auto& mission : hub::read_mission_records(hub)) {
    std::string goal = cut_chars(mission.goal, 90);
    hits.offer("mission", std::to_string(mission.id), project, goal, mission.status, goal,
               fmt::format("Mission #{} · {}", mission.id, mission.status), 2);
  }
}

void search_workflows(Hits& hits, const fs::path& data, const std::string& project) {
  auto folder = workflow::workflows_dir_in(data, project);
  if (!folder) return;
  for (const auto& definition : workflow::list_workflows(*folder))
    hits.offer("workflow", std::to_string(definition.id), project, definition.name, "", definition.name, "Workflow", 1);
}

void search_bots(Hits& hits, const fs::path& data, const std::string& project) {
  auto location = project_bots_location(data, project);
  if (!location) return;
  for (const auto& bot : list_bots(*location)) {
    std::string title = "@" + bot.name;
    hits.offer("bot", bot.name, project, title, bot.role, title, cut_chars(bot.role, 80), 2);
  }
}

void search_events(Hits& hits, const fs::path& data) {
  for (const auto& event : calendar::calendar_events(data))
    hits.offer("event", event.id, std::nullopt, event.title, event.note, event.title, cut_chars(event.note, 80), 0);
}

void search_crm(Hits& hits, const fs::path& data) {
  auto store = crm::read_crm_store(crm::crm_file(data), false);
  for (const auto& deal : store.deals) {
    std::string text = fmt::format("{}\n{}", deal.stage, deal.note);
    hits.offer("crm", deal.id, std::nullopt, deal.title, text, deal.title, fmt::format("CRM · {}", deal.stage), 1);
  }
  for (const auto& contact : store.contacts) {
    std::string text = fmt::format("{}\n{}\n{}\n{}", contact.email, contact.phone, contact.role, contact.note);
    hits.offer("crm", contact.id, std::nullopt, contact.name, text, contact.name,
               contact.role.empty() ? contact.email : contact.role, 0);
  }
}

}  // namespace

std::vector<std::string> search_terms(std::string_view query) {
  std::vector<std::string> terms;
  std::string spaced = system::collapse_white_space(query);
  std::string_view rest = spaced;
  while (!rest.empty()) {
    std::size_t blank = rest.find(' ');
    std::string_view word = rest.substr(0, blank);
    if (!word.empty()) terms.push_back(system::to_lower(word));
    if (blank == std::string_view::npos) break;
    rest.remove_prefix(blank + 1);
  }
  return terms;
}

std::optional<std::int64_t> search_score(const std::vector<std::string>& terms, std::string_view title_lower,
                                         std::string_view text_lower) {
  std::int64_t score = 0;
  for (const auto& term : terms) {
    if (title_lower.starts_with(term))
      score += 30;
    else if (title_lower.find(term) != std::string_view::npos)
      score += 20;
    else if (text_lower.find(term) != std::string_view::npos)
      score += 8;
    else
      return std::nullopt;
  }
  return score;
}

std::vector<SearchHit> search_workspace(const fs::path& data, const std::optional<std::string>& project,
                                        std::string_view query, std::uint64_t limit) {
  std::vector<std::string> terms = search_terms(query);
  if (terms.empty()) return {};
  limit = std::clamp<std::uint64_t>(limit, 1, kDefaultCap);
  Hits hits(terms);
  if (project && !project->empty()) {
    if (auto hub = hub::project_hub_dir(data, *project); hub && fs::is_directory(*hub)) {
      search_issues(hits, *hub, *project);
      search_docs(hits, *hub, *project);
      search_channels(hits, *hub, *project);
      search_missions(hits, *hub, *project);
      search_workflows(hits, data, *project);
      search_bots(hits, data, *project);
    }
  }
  search_events(hits, data);
  search_crm(hits, data);
  std::vector<SearchHit> found = std::move(hits).take(limit);
  system::log_line("search", fmt::format("workspace search returned {} hit(s) for {} term(s)", found.size(), terms.size()));
  return found;
}

}  // namespace bm::bot
