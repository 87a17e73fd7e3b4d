// Which checks of a mission share the worktree's build and so run one at a time, and
// the files and variables through which cargo checks meet a shared prebuild.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bm::mission {

enum class CheckLane { gate = 0, cargo = 1, independent = 2 };

struct CheckScript {
  std::string name;  // "check-<something>.sh"
  std::optional<std::string> argument;
};

// From the command's words alone.
CheckLane check_build_class(std::string_view command);
// The first repository check script the command names, with the word after it.
std::optional<CheckScript> find_check_script(std::string_view command);
// The class, refined by what the named script in `<worktree>/scripts` declares or runs.
CheckLane check_build_lane(std::string_view command, const std::filesystem::path& worktree);
// One line per cargo-lane check that names a script: "name argument" or "name".
std::vector<std::string> prebuild_check_list(const std::vector<std::string>& cargo_checks);

// How one check run's gate and cargo checks meet: the shared prebuild, if any, and the
// run files handed to the checks through their environment.
struct BuildCoordination {
  bool shared_prebuild = false;
  bool gate_present = false;
  std::size_t cargo_count = 0;
  std::vector<std::string> checks_list;  // lines for the prebuild, when it was asked for
  std::filesystem::path manifest;        // these three only with a shared prebuild
  std::filesystem::path done_marker;
  std::filesystem::path checks_list_file;
  std::optional<std::filesystem::path> cargo_done;  // with at least one cargo check
};

// "bm-mission-<mission>-<pid>-<nanoseconds since the Unix epoch>".
std::string check_run_tag(std::int64_t mission);
// Decides the coordination for the lanes' checks (in lane order), removes leftover run
// files it names and logs the choice.
BuildCoordination plan_build_coordination(std::int64_t mission, const std::filesystem::path& worktree,
                                          bool gate_present, const std::vector<std::string>& cargo_checks);
// The extra environment a check of the lane gets.
std::vector<std::pair<std::string, std::string>> lane_environment(CheckLane lane, const BuildCoordination& plan);
// Writes the checks list for the prebuild thread; failures are ignored.
void write_checks_list(const BuildCoordination& plan);
// "done" and a line feed into the cargo done file; failures are ignored.
void mark_cargo_done(const BuildCoordination& plan);
// Removes every run file the plan names; failures are ignored.
void remove_run_files(const BuildCoordination& plan);

}  // namespace bm::mission
