#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crm/crm_streams.h"
#include "search/message_search.h"

namespace bm::mcp::search {

// The kind words, in the order every answer and log line uses.
inline constexpr std::string_view kKinds[] = {"issue", "doc",   "message", "mission", "workflow",
                                              "task",  "event", "crm",     "mail",    "bot"};

// The project searched: its hub folder and project path.
struct WalkProject {
  std::filesystem::path hub_dir;
  std::optional<std::string> project_dir;
};

// A calendar event as the walk reads it (start in seconds since 2001).
struct EventText {
  std::string id, title, note;
  double start = 0;
};

// A contact of the collections database, flattened like a CrmText.
struct DbContact {
  std::string id, name, email, phone, role, account, note;
  double updated = 0;
};

// The tool's side of the walk: a raw skip test for issue and mission files (true:
// skip), the sink, and the builders of event and CRM hits, each of which hands its hit
// to the sink itself.
struct WalkCalls {
  std::function<bool(std::string_view kind, std::string_view raw, const std::optional<OrderKey>&)> prefilter;
  HitSink sink;
  std::function<void(const EventText&)> event_hit;
  std::function<void(const mcp::crm::CrmText&)> crm_account_hit;
  std::function<void(const mcp::crm::CrmText&)> crm_contact_hit;
  std::function<void(const DbContact&)> crm_db_contact_hit;
  std::function<void(const mcp::crm::CrmText&)> crm_deal_hit;
};

// The walk over everything a project's hub and the data folder hold, kind by kind in
// the fixed order, only the kinds given. Nothing it meets fails it.
void search_hub(const std::optional<WalkProject>& project, const std::filesystem::path& data,
                const std::vector<std::string_view>& kinds, const std::vector<std::vector<std::string>>& mail_words,
                std::int64_t candidate_cap, const SearchQuery& query, const MessageScope& scope, const WalkCalls& calls);

}  // namespace bm::mcp::search
