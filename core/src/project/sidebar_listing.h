#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/mission_record.h"
#include "project/channel_rows.h"
#include "project/mission_rows.h"
#include "project/workflow_rows.h"
#include "system/json.h"

namespace bm::project {

// A document of the hub's `docs` folder as the sidebar shows it: the top-level documents
// of its tree, newest branch first, at most 30.
struct DocRow {
  std::string name;           // file name without ".md", in NFC
  std::uint64_t updated = 0;  // Unix milliseconds of the latest change in its branch
};
std::vector<DocRow> doc_rows(const std::filesystem::path& hub_folder);

// A mission's live grading entry (its extra "grading"): held by this process or a live
// one, and touched within the last 2100 seconds; `now` is seconds since 2001-01-01.
std::optional<Json> grading_progress(const hub::Mission& record, double now);

// How long one stage of a build took.
struct StageTiming {
  std::string_view label;
  unsigned __int128 millis = 0;
};

// What the sidebar shows under one project (the sidebar's listing record; the name
// `SidebarListing` is taken by the shared summary lists).
struct ProjectSidebarListing {
  std::vector<MissionRow> missions;
  std::vector<std::string> cleaning_worktrees;
  std::uint64_t open_issues = 0;
  std::uint64_t review = 0;
  std::uint64_t board_updated = 0;
  std::vector<ChannelRow> channels;
  std::vector<DocRow> docs;
  std::vector<WorkflowRow> workflows;
  std::vector<Json> folders;  // the sidebar folders that hold the project
  std::uint64_t epoch = 0;
  std::optional<std::uint64_t> next_change_at;  // Unix milliseconds
  bool missed = false;
  std::optional<Json> boost;

  // Not sent.
  std::vector<StageTiming> timings;
  std::chrono::steady_clock::time_point started;
};

Json sidebar_listing_to_json(const ProjectSidebarListing& listing);

// Builds the listing of one project from its hub, its workflows folder (no workflows
// without one) and the data folder (no resting agents and no folders without one).
// Only reads; never fails.
ProjectSidebarListing build_sidebar_listing(const std::filesystem::path& hub_folder,
                                            const std::optional<std::filesystem::path>& workflows_folder,
                                            const std::optional<std::filesystem::path>& data_folder);

// "{label} {ms}ms" of the three longest stages, longest first, joined by ", ".
std::string slowest_stages(const std::vector<StageTiming>& timings);

}  // namespace bm::project
