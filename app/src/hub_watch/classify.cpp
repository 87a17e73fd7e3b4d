/*
 * Sorts each changed path into a ChangeBatch: a global flag for known files in the data folder and
 * its side folders, or a touch of one project's area for paths below the hub root and the
 * workflows folder. classify_path tries its tests in a fixed order and the first that claims the
 * path ends the work, so only leftovers reach route_hub_path. That method keeps lock files,
 * trigger requests and quiet areas apart from ordinary touches. Matching goes by path and name,
 * apart from a check whether a modified path is a folder.
 */
#include "hub_watch/classify.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <system_error>
#include <vector>

#include "hub/hub_paths.h"
#include "hub_changed.h"
#include "system/text.h"

namespace bm::app::hub_watch {
namespace fs = std::filesystem;
namespace {

// Only ASCII letters change, so the bytes of other UTF-8 characters stay as they are.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The components of `path` below `base`, compared component by component; none when
// the path is not below it (or is the base itself).
std::optional<std::vector<std::string>> below(const fs::path& path, const fs::path& base) {
  // With base /d/hub, the path /d/hub/p/docs/a.md gives {p, docs, a.md}, while /d/hub2/p gives
  // none, though a plain text prefix test would accept it.
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *b) return std::nullopt;
  }
  std::vector<std::string> rest;
  for (; p != path.end(); ++p)
    if (!p->empty()) rest.push_back(p->native());
  if (rest.empty()) return std::nullopt;
  return rest;
}

// The final component when the path sits directly in `folder` and names itself in UTF-8.
std::optional<std::string> name_in(const fs::path& path, const fs::path& folder) {
  // An empty folder is refused because a bare file name has an empty parent path and would
  // otherwise match it.
  if (folder.empty() || path.parent_path() != folder) return std::nullopt;
  std::string name = path.filename().native();
  if (name.empty() || !system::is_valid_utf8(name)) return std::nullopt;
  return name;
}

std::optional<std::int64_t> decimal(std::string_view text) {
  std::int64_t value = 0;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Parsing stops at the first character that is no digit, so the end check refuses "7x"; a number
  // too large for 64 bits gives an error and is refused too.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The length test keeps out a file named just ".json", which has no stem.
bool ends_with_json(std::string_view name) { return name.size() > 5 && name.ends_with(".json"); }

// A run record below the workflows folder: <project>/runs/<workflow>/<run>.json.
void note_workflow_file(ChangeBatch& batch, const std::vector<std::string>& rel) {
  // {"p", "runs", "12", "7.json"} becomes the run (p, 12, 7). When either number does not parse,
  // the two-component test below cannot match, so nothing is noted.
  if (rel.size() == 4 && rel[1] == "runs" && ends_with_json(rel[3])) {
    auto workflow = decimal(rel[2]);
    auto run = decimal(std::string_view(rel[3]).substr(0, rel[3].size() - 5));
    if (workflow && run) {
      batch.changed_runs.emplace(rel[0], *workflow, *run);
      return;
    }
  }
  // Lock and temporary names are tested here because route_hub_path calls this before its own
  // check; "a.tmp.json" would otherwise count as a definition.
  if (rel.size() == 2 && rel[1] != "runs" && ends_with_json(rel[1]) && !rel[1].starts_with(".") &&
      !is_lock_or_temp_name(rel[1]))
    batch.changed_workflows.insert(rel[0]);
}

}  // namespace

void keep_name(std::vector<std::string>& names, std::string name) {
  if (names.size() >= 3 || std::find(names.begin(), names.end(), name) != names.end()) return;
  names.push_back(std::move(name));
}

bool is_lock_or_temp_name(std::string_view name) {
  std::string lower = ascii_lower(name);
  std::string_view n = lower;
  // The infix tests catch names with more text behind the marker, such as "a.json.tmp.42", which
  // the ending tests miss.
  return n.ends_with(".lock") || n.ends_with(".tmp") || n.find(".tmp.") != std::string_view::npos ||
         n.find(".lock.") != std::string_view::npos || n.ends_with(".swp") || n.starts_with(".~") || n.ends_with("~");
}

bool folder_modify_noise(ChangeBatch& batch, system::WatchKind kind, system::ModifyKind modify, const fs::path& path) {
  if (kind != system::WatchKind::modify || modify == system::ModifyKind::name) return false;
  // A path that has vanished by now is no folder, so its event still goes on to be classified.
  std::error_code error;
  if (!fs::is_directory(fs::status(path, error)) || error) return false;
  ++batch.folder_event_count;
  keep_name(batch.folder_names, system::utf8_lossy(path.filename().native()));
  return true;
}

std::optional<HubTouch> route_hub_path(ChangeBatch& batch, const fs::path& hub_root, const fs::path& workflows_folder,
                                       const fs::path& path) {
  HubTouch touch;
  auto rel = below(path, hub_root);
  if (rel) {
    // Tested first so that a request neither counts as a touch nor reaches the window; only its
    // project is noted.
    if (rel->size() == 3 && !(*rel)[0].starts_with(".") && (*rel)[1] == hub::kMindsFolder &&
        (*rel)[2] == ".trigger-request.json") {
      batch.trigger_requests.insert((*rel)[0]);
      return std::nullopt;
    }
    if ((*rel)[0].starts_with(".")) return std::nullopt;
    // An entry directly in the hub root has a single component, so its area stays empty.
    touch = {system::utf8_lossy((*rel)[0]), rel->size() > 1 ? system::utf8_lossy((*rel)[1]) : std::string()};
  } else if ((rel = below(path, workflows_folder))) {
    if ((*rel)[0].starts_with(".")) return std::nullopt;
    note_workflow_file(batch, *rel);
    touch = {system::utf8_lossy((*rel)[0]), "workflows"};
  } else {
    return std::nullopt;
  }

  std::string name = path.filename().native();
  if (is_lock_or_temp_name(name)) {
    ++batch.lock_temp_count;
    keep_name(batch.lock_temp_names, system::utf8_lossy(name));
    return std::nullopt;
  }
  // An entry starting with "@" in the channels folder is left out of hub_touches, yet it still
  // reaches window_updates below.
  bool direct_message = touch.area == hub::kChannelsFolder && rel->size() > 2 && (*rel)[2].starts_with("@");
  if (!direct_message) batch.hub_touches.push_back(touch);
  // The reverse case: these areas stay in hub_touches but give the window nothing, and the empty
  // result keeps classify_path from advancing the epoch.
  std::string quiet = ascii_lower(touch.area);
  if (one_of(quiet,
             {hub::kMindsFolder, hub::kBoardTidyFile, hub::kCounterexamplesFolder, hub::kAfterMergeRunningFolder}))
    return std::nullopt;
  batch.window_updates.push_back(touch);
  return touch;
}

void classify_path(ChangeBatch& batch, const HubWatchInputs& inputs, system::WatchKind kind, system::ModifyKind modify,
                   const fs::path& path) {
  // Must come first, since a folder's mere timestamp change would otherwise pass for a change of
  // the area it belongs to.
  if (folder_modify_noise(batch, kind, modify, path)) return;
  auto& flags = batch.global_changes;
  std::optional<std::string> data_name = name_in(path, inputs.data_folder);

  if (inputs.grok_watched && name_in(path, inputs.grok_folder) == "auth.json") {
    flags.grok_sign_in = true;
    return;
  }
  if (data_name) {
    const std::string& n = *data_name;
    if (one_of(n, {"agent-limits.json", "agent-priority.json", "agent-sign-ins.json"}) ||
        (n.size() >= 14 && n.ends_with("-accounts.json"))) {
      flags.agents = true;
      return;
    }
    if (one_of(n, {"mail.sqlite", "mail.sqlite-wal", "mail.sqlite-journal"})) {
      flags.mail = true;
      return;
    }
    // All groups are tried before returning because one file may serve two: "collections.sqlite"
    // raises both crm and data.
    bool matched = false;
    auto set = [&](bool& flag, std::initializer_list<std::string_view> names) {
      if (one_of(n, names)) flag = matched = true;
    };
    set(flags.crm, {"crm.json", "collections.sqlite"});
    set(flags.data, {"collections.sqlite", "collections.json"});
    set(flags.vault, {"vault.sealed", "auto-sign-in", "vault-names.json"});
    set(flags.calendar, {"calendar.json", "calendar-view", "scheduled.json"});
    set(flags.mail, {"mail-accounts.sealed"});
    if (matched) return;
  }
  if (path.parent_path() == inputs.bots_folder) {
    flags.bots = true;
    return;
  }
  // Everything directly in this folder ends here, but the flag needs the extension "link" in any
  // letter case with something before the dot: "a.LINK" raises it, ".link" does not.
  if (path.parent_path() == inputs.links_folder) {
    if (auto name = name_in(path, inputs.links_folder)) {
      auto dot = name->rfind('.');
      if (dot != std::string::npos && dot > 0 && ascii_lower(name->substr(dot + 1)) == "link") flags.links = true;
    }
    return;
  }
  if (auto name = name_in(path, inputs.hq_folder); name && ends_with_json(*name)) {
    flags.hq = true;
    return;
  }
  if (data_name) {
    if (one_of(*data_name, {"approval", "sidebar.json", "settings.json", "tailoring.json", "grade-missions",
                            "mission-effort", "onboarding.json"})) {
      flags.settings = true;
      return;
    }
    if (*data_name == "last-merge.json") {
      flags.celebration = true;
      return;
    }
    if (*data_name == "momentum.json") {
      flags.momentum = true;
      return;
    }
  }
  // The epoch advances here, ahead of the flush, and already_bumped remembers each project whose
  // call gave a non-zero epoch.
  if (auto touch = route_hub_path(batch, inputs.hub_root, inputs.workflows_folder, path))
    if (changed_hub_areas(inputs.data_folder, touch->project, {touch->area}) != 0)
      batch.already_bumped.insert(touch->project);
}

}  // namespace bm::app::hub_watch
