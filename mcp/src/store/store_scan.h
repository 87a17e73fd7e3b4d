#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/store_json.h"

namespace bm::mcp {

// Partial reads of hub record files for scans: the top-level object is walked key by
// key and only the keys a scan needs are parsed. One read buffer serves a whole scan.

// Calls `visit` with each top-level key and the raw text of its value. False when the
// text is not one well-formed JSON object (as system::JsonReader reads it) with only
// white space around it.
bool scan_top_level(std::string_view text, const std::function<void(std::string_view key, std::string_view value)>& visit);

struct IssueBrief {
  std::optional<std::int64_t> mission;
  std::optional<double> updated;
  std::int64_t id = 0;
};

struct IssueSummary {
  std::int64_t id = 0;
  std::optional<std::int64_t> mission;
  std::optional<double> due;
  std::optional<double> updated;
  std::optional<std::string> status;
  std::optional<std::string> title;
  std::optional<std::string> assignee;
  std::optional<std::vector<std::string>> labels;
  std::optional<std::string> waiting_on;
  bool has_mission = false;
  bool has_follows = false;
  bool has_starting = false;
  bool has_workflow = false;
  bool has_github = false;
};

struct MissionSummary {
  std::int64_t id = 0;
  std::string status = "planning";
  std::optional<std::string> title;
  std::optional<std::string> agent;
  std::optional<std::string> branch;
  std::optional<std::string> directory;
  std::optional<std::string> workflow_run;
  std::optional<double> updated;
  std::optional<std::vector<std::string>> docs;
  bool finished = false;
  bool paused = false;
};

// Each gives nothing for a file that cannot be read or is empty (silently) and for one
// that is not a JSON object (logged under "hub").
std::optional<IssueBrief> read_issue_brief(const HubContext& ctx, const std::filesystem::path& path,
                                           std::string& buffer);
std::optional<IssueSummary> read_issue_summary(const HubContext& ctx, const std::filesystem::path& path,
                                               std::string& buffer);
std::optional<MissionSummary> read_mission_summary(const HubContext& ctx, const std::filesystem::path& path,
                                                   std::string& buffer);

// Over every mission summary of the hub, in ascending file order (broken files passed
// over): the ids of the missions whose notes ("docs") hold one of the names, each once.
void missions_citing_docs(const HubContext& ctx, const std::set<std::string>& names, std::vector<std::int64_t>& out);
void missions_citing_doc(const HubContext& ctx, std::string_view name, std::vector<std::int64_t>& out);

struct OpenMission {
  std::string status;
  std::int64_t id = 0;
  std::string title;
};
// The first mission not merged whose lower-cased title begins with `lower_text`.
std::optional<OpenMission> find_open_mission_by_title(const HubContext& ctx, std::string_view lower_text);

// One entry per "<integer>.json" in the folder, in directory order; `stem` is kept
// when the name is not the number's plain form ("+7", "007").
struct NumberedId {
  std::int64_t number = 0;
  std::optional<std::string> stem;
  std::string file_name() const;
};
std::vector<NumberedId> numbered_json_ids(const std::filesystem::path& folder);
// By number, the plain form before kept stems.
void sort_numbered_ids(std::vector<NumberedId>& ids);

}  // namespace bm::mcp
